// The version record "game.json": which version the installed copy is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The record `Installed`: one field.
struct Installed {
  std::string version;
};

// Reads a record strictly: one JSON object, only blanks, tabs and line breaks
// around it, `version` exactly once and a string, other keys skipped whatever
// their value. Anything else is no record.
std::optional<Installed> parse_version_record(std::string_view text);

// The record's file content, exactly {"version":"..."}.
std::string version_record_text(const Installed& record);

struct GamePaths;

// Whether the installed copy is current: its executable is there and
// "game.json" reads whole as a record naming exactly `version`. Any failure
// only means that the install runs.
bool installed_copy_is_current(const GamePaths& paths, std::string_view version);

}  // namespace launcher
