/*
 * Derives the game folders, version record and downloads folder from one data directory, and looks
 * for the game's executable inside a game folder.
 */
#include "game_paths.hpp"

#include <array>
#include <system_error>

namespace launcher {

namespace {
const std::array<const char*, 1> kExecutableCandidates = {"client.app/Contents/MacOS/Quillbay in Velmo"};
}  // namespace

std::span<const char* const> executable_candidates() { return kExecutableCandidates; }

GamePaths GamePaths::under(const std::filesystem::path& data_dir) {
  return GamePaths{data_dir / "game", data_dir / "game.new", data_dir / "game.old", data_dir / "game.json",
                   data_dir / "downloads"};
}

std::optional<std::filesystem::path> game_executable(const std::filesystem::path& game_folder) {
  for (const char* candidate : executable_candidates()) {
    auto path = game_folder / candidate;
    std::error_code ec;
    // A failed check, such as a missing folder, counts as not found and the next candidate is
    // tried; with one candidate that gives nullopt.
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

}  // namespace launcher
