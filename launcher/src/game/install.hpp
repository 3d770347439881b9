// Installing one version of the game: download, unpack, swap, record.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "game_paths.hpp"
#include "http_client.hpp"
#include "progress.hpp"
#include "shell/shell.hpp"

namespace launcher {

// Downloads (resuming a part file) the release archive of `version` unless
// it is already complete, unpacks it into game.new, swaps it into place and
// writes the version record. nullopt = success; else kind download/install.
std::optional<PlayError> install_game_version(const std::string& version, HttpClient& client, const GamePaths& paths,
                                              std::shared_ptr<shell::Channel> on_progress);

}  // namespace launcher
