#include "update_command.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "../game/progress.hpp"
#include "build_settings.hpp"
#include "updater/updater.hpp"

namespace launcher {
namespace {

// One line on standard error, written at once so that lines from
// concurrent calls do not mix. Line breaks inside the error text (which can
// come from the update host) would split it, so they become blanks.
void write_error_line(std::string_view prefix, std::string_view error) {
  std::string line(prefix);
  for (char c : error) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

qb::Result<updater::Updater> set_up(shell::AppHandle& app) {
  auto plugin = shell::find_plugin<updater::UpdaterPlugin>(app.plugins());
  if (!plugin) return qb::fail("the updater plugin is not registered");
  return plugin->make_updater({build_settings::kExtraCaFile});
}

}  // namespace

void update_launcher(shell::AppHandle& app, std::shared_ptr<shell::Channel> on_progress, shell::Invoke call) {
  auto updater = set_up(app);
  if (!updater) {
    write_error_line("launcher updater unavailable: ", updater.error());
    return call.resolve("false");
  }

  auto update = updater->check();
  if (!update) {
    write_error_line("launcher update check failed: ", update.error());
    return call.resolve("false");
  }
  if (!*update) return call.resolve("false");

  std::uint64_t downloaded = 0;
  auto on_chunk = [&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
    downloaded += chunk;
    double percent = length ? static_cast<double>(downloaded) * 100.0 / static_cast<double>(*length) : 0.0;
    (void)send_progress(*on_progress, StatusProgress{"Updating launcher...", percent});
  };
  auto installed = updater->download_and_install(**update, on_chunk, [] {});
  if (!installed) {
    write_error_line("launcher update failed: ", installed.error());
    return call.resolve("false");
  }
  app.restart();
}

}  // namespace launcher
