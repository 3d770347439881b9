// The install with its unpacking and finishing steps passed in, so that the
// install's own handling of their answers and failures can be exercised.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "download.hpp"
#include "game_paths.hpp"
#include "http_client.hpp"
#include "progress.hpp"
#include "shell/shell.hpp"

namespace launcher {

struct InstallSteps {
  std::function<qb::Result<void>(const std::filesystem::path& archive, const std::filesystem::path& target,
                                 std::shared_ptr<shell::Channel> on_progress)>
      extract;
  std::function<qb::Result<void>(const GamePaths& paths, const std::string& version)> finish;
  std::chrono::milliseconds stall_limit = kDownloadStallLimit;
};

// install_game_version with these steps; each runs as one blocking task.
std::optional<PlayError> install_game_version_with(const InstallSteps& steps, const std::string& version,
                                                   HttpClient& client, const GamePaths& paths,
                                                   std::shared_ptr<shell::Channel> on_progress);

}  // namespace launcher
