#include "shell/data_dir.hpp"

#include <string>

namespace shell {

qb::Result<std::filesystem::path> user_data_dir(std::string_view identifier, const char* xdg_data_home,
                                                const char* home) {
  if (xdg_data_home && xdg_data_home[0] == '/') return std::filesystem::path(xdg_data_home) / identifier;
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".local" / "share" / identifier;
  return qb::fail("no data directory for " + std::string(identifier) + ": neither XDG_DATA_HOME nor HOME is set");
}

}  // namespace shell
