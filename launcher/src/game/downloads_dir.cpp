#include "downloads_dir.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace launcher {

std::optional<PlayError> prepare_downloads(const std::filesystem::path& downloads, const std::string& version) {
  std::error_code ec;
  std::filesystem::create_directories(downloads, ec);  // mode 0777 less the umask
  if (ec) return install_error_from_io("cannot create " + downloads.string() + ": " + ec.message());

  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(downloads.c_str()), &::closedir);
  if (!dir) return install_error_from_io("cannot list " + downloads.string() + ": " + std::strerror(errno));
  const std::string prefix = version + "-";
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Byte comparison: the prefix is ASCII, so a name whose bytes are not
    // UTF-8 compares as it would after replacing them.
    if (name.substr(0, prefix.size()) == prefix) continue;
    ::unlink((downloads / entry->d_name).c_str());  // a folder stays
  }
  return std::nullopt;
}

std::filesystem::path archive_path(const std::filesystem::path& downloads, const std::string& version) {
  return downloads / (version + "-darwin.zip");
}

}  // namespace launcher
