// Finishing an install: swap game.new into place and write the version record.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "game_paths.hpp"

namespace launcher {

// Blocking: runs on the blocking pool. Errors carry their display text; the
// caller adds " (is the game still running?)".
qb::Result<void> finish_game_install(const GamePaths& paths, const std::string& version);

// Renames `from` to `to`, up to 11 attempts 500 ms apart, blocking the caller.
qb::Result<void> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);

// For tests: what sleeps the 500 ms between rename attempts (nullptr: the
// real sleep), and a callback run between the swap's two renames.
using RetrySleep = void (*)(std::chrono::milliseconds pause);
void set_rename_retry_sleep(RetrySleep sleep);
void set_swap_midpoint_hook(void (*hook)());

}  // namespace launcher
