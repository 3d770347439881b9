/*
 * Drives one install: prepares the downloads folder, downloads the archive, then runs extract and
 * finish, each as a blocking task. Every failure becomes a PlayError. A failed unpack removes the
 * archive and game.new, a failed finish keeps the archive, and success removes it.
 */
#include "install_steps.hpp"

#include <system_error>

#include "downloads_dir.hpp"
#include "shell/task_runtime.hpp"

namespace launcher {

std::optional<PlayError> install_game_version_with(const InstallSteps& steps, const std::string& version,
                                                   HttpClient& client, const GamePaths& paths,
                                                   std::shared_ptr<shell::Channel> on_progress) {
  if (auto error = prepare_downloads(paths.downloads, version)) return error;

  const std::filesystem::path archive = archive_path(paths.downloads, version);
  // For version 2.1 the URL is the release base followed by /2.1/darwin.zip.
  const std::string url = client.release_base() + "/" + version + "/darwin.zip";
  if (auto error = download_game_archive(url, archive, client, *on_progress, steps.stall_limit)) return error;

  shell::TaskRuntime blocking;
  auto unpacked = blocking.run_blocking([&steps, archive, target = paths.game_new, channel = on_progress] {
    return steps.extract(archive, target, channel);
  });
  // The outer failure is the blocking task's own; the inner one is the step's error.
  if (!unpacked) return install_error_from_io(std::move(unpacked).error());
  if (!*unpacked) {
    // A damaged archive is fetched afresh next time.
    std::error_code ec;
    std::filesystem::remove(archive, ec);
    std::filesystem::remove_all(paths.game_new, ec);
    return install_error_from_io(std::move(*unpacked).error());
  }

  auto finished = blocking.run_blocking([&steps, paths, version] { return steps.finish(paths, version); });
  if (!finished) return install_error_from_io(std::move(finished).error());
  // The archive stays, so the next Play unpacks it again without downloading.
  if (!*finished) return install_error_from_io(std::move(*finished).error() + " (is the game still running?)");

  std::error_code ec;
  // Removal errors are ignored, since the install has already succeeded.
  std::filesystem::remove(archive, ec);
  return std::nullopt;
}

}  // namespace launcher
