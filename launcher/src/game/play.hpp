// The body of the page's command `play`.
#pragma once

#include <memory>
#include <optional>

#include "http_client.hpp"
#include "progress.hpp"
#include "play_state.hpp"
#include "shell/shell.hpp"

namespace launcher {

// Makes sure the game is installed (and current unless `offline`), starts it
// with the pending play token and waits for it to exit. nullopt = success.
// `hosts` says where the version file and the archives come from (the build
// settings, in the program).
std::optional<PlayError> play(shell::AppHandle& app, shell::Window& window, Busy& busy, bool offline,
                              std::shared_ptr<shell::Channel> on_progress, const HttpClientSettings& hosts);

}  // namespace launcher
