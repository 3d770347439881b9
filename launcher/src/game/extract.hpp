// Unpacking a release archive into game.new.
#pragma once

#include <filesystem>
#include <memory>

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace launcher {

// Unpacks the zip `archive` into `target` (created), sending `extract`
// progress; writes nothing outside `target`. Blocking: runs on the blocking pool.
qb::Result<void> extract_game_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                                      std::shared_ptr<shell::Channel> on_progress);

}  // namespace launcher
