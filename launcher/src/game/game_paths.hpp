// Where the game lives under the launcher's data directory.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

namespace launcher {

struct GamePaths {
  std::filesystem::path game;       // "game": the installed copy
  std::filesystem::path game_new;   // "game.new": the copy being unpacked
  std::filesystem::path game_old;   // "game.old": the previous copy while the swap runs
  std::filesystem::path game_json;  // "game.json": the version record
  std::filesystem::path downloads;  // "downloads": release archives and their part files

  static GamePaths under(const std::filesystem::path& data_dir);
};

// Where the executable may lie inside a game folder, in the order tried.
std::span<const char* const> executable_candidates();

// The game's executable inside a game folder, if it is a regular file
// (symbolic links followed).
std::optional<std::filesystem::path> game_executable(const std::filesystem::path& game_folder);

}  // namespace launcher
