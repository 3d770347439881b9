/*
 * Runs one play call to the end: it claims Busy, restores a game directory left aside by an
 * unfinished swap, and, unless offline, installs the remote version when the recorded copy
 * differs. It then starts the executable with the pending token and hides the window until the
 * process exits. Each failing step returns a PlayError whose kind names that step.
 */
#include "play.hpp"

#include <filesystem>
#include <system_error>

#include "game_paths.hpp"
#include "game_process.hpp"
#include "http_client.hpp"
#include "install.hpp"
#include "shell/task_runtime.hpp"
#include "version_check.hpp"
#include "version_record.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Clears Busy when the call ends, however it ends.
struct BusyClaim {
  Busy& busy;
  ~BusyClaim() { busy.running.store(false); }
};

// A game moved aside by a swap that never finished comes back first.
void recover_interrupted_swap(const GamePaths& paths) {
  std::error_code ec;
  // game_old moves back only when game is missing. If both exist, nothing moves, and any error is
  // ignored through ec.
  if (!fs::exists(paths.game, ec) && fs::exists(paths.game_old, ec)) fs::rename(paths.game_old, paths.game, ec);
}

std::optional<PlayError> make_current(const GamePaths& paths, const std::shared_ptr<shell::Channel>& on_progress,
                                      const HttpClientSettings& hosts) {
  // One client serves both the version fetch and the install.
  std::unique_ptr<HttpClient> client = http_client(hosts);
  auto version = fetch_remote_version(*client);
  if (!version) return PlayError{PlayErrorKind::offline, std::move(version).error()};
  if (installed_copy_is_current(paths, *version)) return std::nullopt;
  return install_game_version(*version, *client, paths, on_progress);
}

}  // namespace

std::optional<PlayError> play(shell::AppHandle& app, shell::Window& window, Busy& busy, bool offline,
                              std::shared_ptr<shell::Channel> on_progress, const HttpClientSettings& hosts) {
  // exchange answers the old value. True means another call holds the flag, so this call returns
  // busy before any BusyClaim exists that could clear it.
  if (busy.running.exchange(true)) return PlayError{PlayErrorKind::busy, {}};
  BusyClaim claim{busy};

  auto data_dir = app.app_data_dir();
  if (!data_dir) return PlayError{PlayErrorKind::install, data_dir.error()};
  GamePaths paths = GamePaths::under(*data_dir);
  recover_interrupted_swap(paths);

  if (!offline) {
    if (auto failed = make_current(paths, on_progress, hosts)) return failed;
  }

  auto executable = game_executable(paths.game);
  // Reached offline too, so a missing copy is notInstalled rather than an install.
  if (!executable) return PlayError{PlayErrorKind::notInstalled, {}};
  if (on_progress) (void)send_progress(*on_progress, StatusProgress{"Starting...", 100.0});

  PlayRequest* request = app.state().get<PlayRequest>();
  // An unregistered PlayRequest gives no token. take_fresh_token empties the slot even when the
  // request is stale.
  auto token = request ? take_fresh_token(*request) : std::nullopt;
  auto game = start_game(*executable, token);
  if (!game) return PlayError{PlayErrorKind::launch, std::move(game).error()};

  (void)window.hide();
  auto waited = app.runtime().run_blocking([process = *game] { return wait_for_game_exit(process); });
  // Without a thread of the pool the wait still happens, here.
  if (!waited && waited.error().starts_with("task failure: cannot start")) (void)wait_for_game_exit(*game);
  (void)window.show();
  (void)window.set_focus();
  // Success once the wait returns, whatever the game's exit.
  return std::nullopt;
}

}  // namespace launcher
