// Starting the game and waiting for it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace launcher {

struct GameProcess {
  pid_t pid = -1;
};

// Starts `executable` in its own folder with no arguments, the launcher's
// environment (plus QUILLBAY_PLAYTOKEN when `token` is given) and standard
// streams, and nothing else of the launcher's open files. Error: the
// system's text.
qb::Result<GameProcess> start_game(const std::filesystem::path& executable, const std::optional<std::string>& token);

// Blocking: waits until the game has ended, retrying when a signal
// interrupts the wait. The exit status is not used.
qb::Result<void> wait_for_game_exit(GameProcess process);

}  // namespace launcher
