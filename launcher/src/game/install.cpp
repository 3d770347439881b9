/*
 * Runs the shared install sequence with the real steps: the archive unpacker and the finisher that
 * swaps game.new into place and writes the version record.
 */
#include "install.hpp"

#include "extract.hpp"
#include "finish_install.hpp"
#include "install_steps.hpp"

namespace launcher {

std::optional<PlayError> install_game_version(const std::string& version, HttpClient& client, const GamePaths& paths,
                                              std::shared_ptr<shell::Channel> on_progress) {
  InstallSteps steps;
  steps.extract = extract_game_archive;
  steps.finish = finish_game_install;
  return install_game_version_with(steps, version, client, paths, std::move(on_progress));
}

}  // namespace launcher
