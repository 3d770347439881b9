/*
 * Works out an application's directories from the values of XDG_DATA_HOME, XDG_CACHE_HOME and
 * HOME, passed in as arguments. web_view_dirs puts web-view data in a webview folder inside the
 * user data directory and uses the cache directory as it is. Either lookup failing fails the pair.
 */
#include "shell/data_dir.hpp"

#include <string>

namespace shell {
namespace {

// $<xdg>/<identifier>, else $HOME/<fallback>/<identifier>.
qb::Result<std::filesystem::path> base_dir(std::string_view identifier, const char* xdg, const char* home,
                                           const char* fallback, std::string_view what, std::string_view variable) {
  // An XDG value counts only when it is absolute. With "rel" given for it, HOME=/h and identifier
  // "a.b", the data directory becomes /h/.local/share/a.b.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
  if (home && home[0] != '\0') return std::filesystem::path(home) / fallback / identifier;
  return qb::fail("no " + std::string(what) + " for " + std::string(identifier) + ": neither " + std::string(variable) +
                  " nor HOME is set");
}

}  // namespace

qb::Result<std::filesystem::path> user_data_dir(std::string_view identifier, const char* xdg_data_home,
                                                const char* home) {
  return base_dir(identifier, xdg_data_home, home, ".local/share", "data directory", "XDG_DATA_HOME");
}

qb::Result<WebViewDirs> web_view_dirs(std::string_view identifier, const char* xdg_data_home,
                                      const char* xdg_cache_home, const char* home) {
  auto data = user_data_dir(identifier, xdg_data_home, home);
  if (!data) return qb::fail(data.error());
  auto cache = base_dir(identifier, xdg_cache_home, home, ".cache", "cache directory", "XDG_CACHE_HOME");
  if (!cache) return qb::fail(cache.error());
  return WebViewDirs{*data / "webview", *cache};
}

}  // namespace shell
