// Where the application keeps its per-user data on Linux.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace shell {

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>. A
// relative XDG_DATA_HOME is ignored, as the XDG base-directory rules say;
// an unset or empty variable counts as absent. Either value may be null.
qb::Result<std::filesystem::path> user_data_dir(std::string_view identifier, const char* xdg_data_home,
                                                const char* home);

}  // namespace shell
