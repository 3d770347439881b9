#include "extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "game_paths.hpp"
#include "progress.hpp"
#include "zip_archive.hpp"
#include "zip_names.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kProgressInterval = 25;
constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr mode_t kFileTypeMask = 0170000;
constexpr mode_t kSymlinkType = 0120000;

std::string errno_text(int error) { return std::generic_category().message(error); }

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The entry name as parts below the top, "." dropped and ".." resolved; none
// for a NUL, an absolute name, or ".." climbing above the top at any point.
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// Finds symbolic links on an entry's path below the target: every existing
// component is looked at without following links. Everything below the fresh
// target was made by earlier entries. A folder once seen (or made) as a real
// folder stays one, since no later entry can replace it, so known folders
// are remembered (as their relative paths) and not looked at again.
class LinkGuard {
 public:
  explicit LinkGuard(fs::path target) : target_(std::move(target)) {}

  // Whether the folder that holds `parts` is known to be real all the way down.
  bool folder_known(const std::vector<std::string>& parts) const {
    return parts.size() <= 1 || known_.contains(join(parts, parts.size() - 1));
  }

  bool meets_link(const std::vector<std::string>& parts) {
    std::size_t start = folder_known(parts) && !parts.empty() ? parts.size() - 1 : 0;
    fs::path path = target_;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      path /= parts[i];
      if (i < start) continue;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) return false;  // nothing exists further down
      if (S_ISLNK(st.st_mode)) return true;
      if (!S_ISDIR(st.st_mode)) return false;  // creating below it fails on its own
    }
    return false;
  }

  // The folder that holds `parts` now exists as real folders all the way down.
  void folder_made(const std::vector<std::string>& parts) {
    for (std::size_t n = 1; n < parts.size(); ++n) known_.insert(join(parts, n));
  }

 private:
  static std::string join(const std::vector<std::string>& parts, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += '/';
      out += parts[i];
    }
    return out;
  }

  fs::path target_;
  std::unordered_set<std::string> known_;
};

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

qb::Result<std::string> read_all(zip_file_t* entry) {
  std::string content;
  char buffer[8192];
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
    if (n < 0) return qb::fail(zip_error_text(zip_file_get_error(entry)));
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

qb::Result<void> write_file(zip_file_t* entry, const fs::path& path, std::optional<mode_t> mode,
                            std::vector<char>& buffer) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return qb::fail(errno_text(errno));
  std::optional<std::string> failure;
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) {
      failure = zip_error_text(zip_file_get_error(entry));
      break;
    }
    if (n == 0) break;
    const char* data = buffer.data();
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(fd, data, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failure = w < 0 ? errno_text(errno) : "failed to write whole buffer";
        break;
      }
      data += w;
      left -= static_cast<std::size_t>(w);
    }
    if (failure) break;
  }
  if (!failure && mode && ::fchmod(fd, *mode & 0777) != 0) failure = errno_text(errno);
  if (::close(fd) != 0 && errno != EINTR && !failure) failure = errno_text(errno);
  if (failure) return qb::fail(std::move(*failure));
  return qb::success();
}

qb::Result<void> create_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return qb::fail(ec.message());
  return qb::success();
}

// The executable is made runnable only when it really lies inside the
// target: a link to a file elsewhere must not make that file executable and
// readable for all. The finishing judges such a release.
qb::Result<void> make_executable_runnable(const fs::path& target) {
  auto executable = game_executable(target);
  if (!executable) return qb::success();
  std::error_code ec;
  fs::path real = fs::canonical(*executable, ec);
  if (ec) return qb::fail(ec.message());
  fs::path top = fs::canonical(target, ec);
  if (ec) return qb::fail(ec.message());
  auto rel = real.lexically_relative(top);
  if (rel.empty() || *rel.begin() == "..") return qb::success();
  if (::chmod(real.c_str(), 0755) != 0) return qb::fail(errno_text(errno));
  return qb::success();
}

}  // namespace

qb::Result<void> extract_game_archive(const fs::path& archive_path, const fs::path& target,
                                      std::shared_ptr<shell::Channel> on_progress) {
  std::error_code ec;
  if (fs::exists(target, ec)) {
    fs::remove_all(target, ec);
    if (ec) return qb::fail(ec.message());
  }
  if (auto made = create_dirs(target); !made) return made;

  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return qb::fail(errno_text(errno));
  // The zip reader cuts names at a NUL byte; the directory's own bytes tell.
  auto nul_names = nul_named_entries(fd);
  auto opened = open_zip_archive(fd);
  if (!opened) return qb::fail(std::move(opened).error());
  ZipArchive archive = std::move(*opened);

  zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 0) return qb::fail(zip_error_text(zip_get_error(archive.get())));
  auto count = static_cast<std::uint64_t>(entries);
  if (nul_names && nul_names->count != count) nul_names.reset();
  std::vector<char> buffer(kCopyBuffer);
  LinkGuard links(target);

  for (std::uint64_t i = 0; i < count; ++i) {
    Entry entry(zip_fopen_index(archive.get(), i, 0));
    if (!entry) return qb::fail(zip_error_text(zip_get_error(archive.get())));
    const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw_name) return qb::fail(zip_error_text(zip_get_error(archive.get())));
    std::string name = raw_name;
    if (nul_names) {
      if (auto raw = nul_names->names.find(i); raw != nul_names->names.end()) name = raw->second;
    }

    std::optional<mode_t> mode;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX)
      mode = static_cast<mode_t>(attributes >> 16);

    auto parts = safe_parts(name);
    if (!parts || links.meets_link(*parts)) return qb::fail("unsafe path in archive: " + name);
    fs::path out = target;
    for (const auto& part : *parts) out /= part;

    if (on_progress && (i % kProgressInterval == 0 || i == count - 1))
      (void)send_progress(*on_progress, ExtractProgress{i, count});

    bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (is_dir) {
      if (auto made = create_dirs(out); !made) return made;
      continue;
    }
    if (!links.folder_known(*parts)) {
      if (auto made = create_dirs(out.parent_path()); !made) return made;
      links.folder_made(*parts);
    }
    if (mode && (*mode & kFileTypeMask) == kSymlinkType) {
      auto link_target = read_all(entry.get());
      if (!link_target) return qb::fail(std::move(link_target).error());
      if (!valid_utf8(*link_target)) return qb::fail("stream did not contain valid UTF-8");
      if (link_target->find('\0') != std::string::npos) return qb::fail("file name contained an unexpected NUL byte");
      if (::symlink(link_target->c_str(), out.c_str()) != 0) return qb::fail(errno_text(errno));
      continue;
    }
    if (auto written = write_file(entry.get(), out, mode, buffer); !written) return written;
  }

  return make_executable_runnable(target);
}

}  // namespace launcher
