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

// Where the web view keeps what it stores: its website data in a folder of
// the data directory (beside the application's own files, named apart from
// them), its cache in $XDG_CACHE_HOME/<identifier>, else
// $HOME/.cache/<identifier>, by the same rules as the data directory.
struct WebViewDirs {
  std::filesystem::path data;
  std::filesystem::path cache;
};
qb::Result<WebViewDirs> web_view_dirs(std::string_view identifier, const char* xdg_data_home,
                                      const char* xdg_cache_home, const char* home);

}  // namespace shell
