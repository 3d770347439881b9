/*
 * Unpacks a gzip tar update package held in memory and puts its single executable in place of the
 * target file. install_package reads the entries with libarchive and rejects everything but one
 * regular file with the expected name. It streams that file into a TempFile created in the
 * target's directory. TempFile owns the descriptor and the path: its destructor closes and removes
 * the file on any early return, and replace syncs and renames the file, then gives up the path.
 * running_executable finds the file that an update replaces.
 */
#include "updater/package_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace updater {
namespace {

namespace fs = std::filesystem;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The temporary file beside the target; removed unless it was renamed.
class TempFile {
 public:
  static qb::Result<TempFile> create_beside(const fs::path& target) {
    // The temporary name is hidden and sits in the target's own directory. The later rename then
    // stays on one filesystem and replaces the target in a single step.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    // mkostemp fills in the XXXXXX of pattern in place, so pattern afterwards holds the created
    // file's path.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return qb::fail(errno_text("cannot create a file beside " + target.string()));
    return TempFile(fd, pattern);
  }
  // The moved-from object is left with fd -1 and an empty path, so its destructor does nothing;
  // the type can be moved but not copied.
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  qb::Result<void> write_all(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      // Retries a write interrupted by a signal, and keeps looping on short writes until every
      // byte is out.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return qb::fail(errno_text("cannot write " + path_));
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return qb::success();
  }

  // Makes the file complete and executable, then puts it in place of `target`.
  qb::Result<void> replace(const fs::path& target) {
    // The mode and the data are set and synced before the rename, so the target name never points
    // at a partial or non-executable file.
    if (::fchmod(fd_, 0755) != 0) return qb::fail(errno_text("cannot make " + path_ + " executable"));
    if (::fsync(fd_) != 0) return qb::fail(errno_text("cannot sync " + path_));
    // fd_ is cleared before close, so the destructor never closes the descriptor a second time,
    // even when close fails.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return qb::fail(errno_text("cannot close " + path_));
    // path_ is kept until the rename succeeds, so after a failed rename the destructor still
    // unlinks the temporary file.
    if (::rename(path_.c_str(), target.c_str()) != 0) return qb::fail(errno_text("cannot replace " + target.string()));
    path_.clear();
    // Make the rename itself durable.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The directory sync is best effort: failing to open or sync the directory does not fail the
    // install.
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return qb::success();
  }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// The entry's name without leading "./"; empty for the top folder itself.
std::string_view relative_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  // For example, "././quillbay-launcher" becomes "quillbay-launcher", and both "./" and "." become
  // empty.
  if (name == ".") return {};
  return name;
}

// An absolute name, or one with a ".." part.
bool unsafe_name(std::string_view name) {
  if (name.starts_with('/')) return true;
  std::size_t start = 0;
  // The loop runs while start <= size, so the last part is checked too. "a/../b" splits into "a",
  // "..", "b" and is refused, while "a/..b" is not.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (name.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

std::string archive_text(archive* a, const std::string& what) {
  const char* detail = archive_error_string(a);
  return what + (detail ? std::string(": ") + detail : std::string());
}

}  // namespace

qb::Result<void> install_package(std::span<const std::uint8_t> package, const fs::path& target) {
  // The deleter frees the reader on every return path.
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return qb::fail("cannot read the update package: out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return qb::fail(archive_text(a.get(), "the update package is not a gzip tar archive"));

  std::optional<TempFile> file;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return qb::fail(archive_text(a.get(), "the update package is damaged"));
    // The tar reader also accepts an archive without compression, so the filter it found is
    // checked for each entry.
    if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
      return qb::fail("the update package is not gzip-compressed");

    const char* raw_name = archive_entry_pathname(entry);
    std::string shown = raw_name ? raw_name : "";
    std::string_view name = relative_name(shown);
    const mode_t type = archive_entry_filetype(entry);
    if (name.empty() && type == AE_IFDIR) continue;  // the top folder ("./")
    // A missing name shows as empty in the message.
    if (!raw_name || unsafe_name(name)) return qb::fail("the update package holds an unsafe name: " + shown);
    if (archive_entry_hardlink(entry) || type == AE_IFLNK)
      return qb::fail("the update package holds a link, which is not allowed: " + shown);
    // With the checks above, only a regular file whose name is exactly quillbay-launcher passes,
    // with or without leading "./".
    if (type != AE_IFREG || name != kExecutableName)
      return qb::fail("the update package holds an unexpected entry: " + shown);
    // A second copy fails the install even though the first was already written. The temporary
    // file is then removed by its destructor, and the target stays untouched.
    if (file) return qb::fail("the update package holds " + shown + " more than once");

    auto created = TempFile::create_beside(target);
    if (!created) return qb::fail(created.error());
    file.emplace(std::move(*created));
    // Copies in 64 KiB pieces. archive_read_data returns 0 at the end of the entry and a negative
    // value on a decoding error.
    char buffer[64 * 1024];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) return qb::fail(archive_text(a.get(), "the update package is damaged"));
      if (auto written = file->write_all(buffer, static_cast<std::size_t>(n)); !written)
        return qb::fail(written.error());
    }
  }
  // Reached by an archive holding nothing, or only the top folder.
  if (!file) return qb::fail("the update package does not hold " + std::string(kExecutableName));
  return file->replace(target);
}

qb::Result<fs::path> running_executable(const std::vector<std::string>& args) {
  std::error_code ec;
  // /proc/self/exe resolves to the running binary. If reading it fails, args[0] is resolved
  // against the current directory and must exist, as fs::canonical requires.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) return self;
  if (args.empty() || args[0].empty()) return qb::fail("cannot tell where the running program is");
  fs::path resolved = fs::canonical(args[0], ec);
  if (ec) return qb::fail("cannot tell where the running program is: " + ec.message());
  return resolved;
}

}  // namespace updater
