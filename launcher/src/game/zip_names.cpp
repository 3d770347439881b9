/*
 * Finds the entries of a zip archive whose names contain a NUL byte by reading the central
 * directory straight from the file. It searches the file's tail backwards for the end record,
 * takes the entry count and the directory's size and offset from it, and switches to the zip64
 * record when any of those fields is at its maximum. It then walks the directory one header at a
 * time through a sliding read window and records the index and full name of each entry whose name
 * contains a NUL. Any read failure, bad signature or out-of-range field gives no result.
 */
#include "zip_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace launcher {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;

// Little-endian decode of `bytes` bytes, built from the last byte down; for example {0x34, 0x12}
// with bytes 2 gives 0x1234.
std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Repeats pread until `size` bytes are read, so a short read continues at the advanced offset; an
// error or end of file (n <= 0) returns false.
bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<NulNames> nul_named_entries(int fd) {
  struct stat st;
  // A file shorter than the fixed 22-byte end record cannot hold one.
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndSize)) return std::nullopt;
  auto size = static_cast<std::uint64_t>(st.st_size);

  // The end record can only be followed by its comment, whose length is at most 0xFFFF, so the
  // record lies in the last 22 + 65535 bytes.
  std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndSize + kMaxComment);
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, size - tail_size, tail.data(), tail.size())) return std::nullopt;
  // One past the last position where a whole 22-byte record fits; the post-decrement loop scans
  // from there down to 0, so the match nearest the file's end wins. A 22-byte tail gives end 1 and
  // checks only index 0.
  std::size_t end = tail.size() - kEndSize + 1;
  bool found = false;
  while (end-- > 0) {
    if (le(&tail[end], 4) == kEndSignature) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  std::uint64_t end_offset = size - tail_size + end;
  const unsigned char* eocd = &tail[end];
  // Total entry count at offset 10, directory size at 12 and directory offset at 16 of the end
  // record.
  std::uint64_t count = le(eocd + 10, 2);
  std::uint64_t cd_size = le(eocd + 12, 4);
  std::uint64_t cd_offset = le(eocd + 16, 4);

  // A field at its maximum marks a zip64 archive, whose locator sits in the 20 bytes just before
  // the end record; the `>= 20` test keeps `end_offset - 20` from wrapping.
  if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && end_offset >= 20) {
    unsigned char locator[20];
    // Without a locator the 32-bit values are kept and only checked against the file size below.
    if (read_at(fd, end_offset - 20, locator, sizeof locator) && le(locator, 4) == kEnd64LocatorSignature) {
      unsigned char end64[56];
      if (!read_at(fd, le(locator + 8, 8), end64, sizeof end64) || le(end64, 4) != kEnd64Signature)
        return std::nullopt;
      count = le(end64 + 32, 8);
      cd_size = le(end64 + 40, 8);
      cd_offset = le(end64 + 48, 8);
    }
  }
  // Checks the offset first, so `size - cd_offset` cannot wrap.
  if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;

  // The directory is read through a small window, so memory stays flat
  // however many entries there are.
  constexpr std::size_t kWindow = 64 * 1024;
  std::vector<unsigned char> window;
  std::uint64_t window_start = cd_offset;
  // Returns a pointer to `length` bytes at `at`, refilling the window only when that range is not
  // already inside it. The pointer stays valid only until the next fetch, so each header's fields
  // must be read before its name is fetched.
  auto fetch = [&](std::uint64_t at, std::size_t length) -> const unsigned char* {
    if (at < window_start || at + length > window_start + window.size()) {
      std::uint64_t end_of_cd = cd_offset + cd_size;
      if (at + length > end_of_cd) return nullptr;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(kWindow, length), end_of_cd - at));
      window.resize(want);
      if (!read_at(fd, at, window.data(), want)) return nullptr;
      window_start = at;
    }
    return window.data() + (at - window_start);
  };
  NulNames result;
  result.count = count;
  std::uint64_t at = cd_offset;
  // A count larger than the directory holds ends in no result once a fetch runs past the
  // directory's end or a signature does not match.
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* header = fetch(at, 46);
    if (!header || le(header, 4) != kCentralSignature) return std::nullopt;
    std::size_t name_len = le(header + 28, 2);
    std::size_t extra_len = le(header + 30, 2);
    std::size_t comment_len = le(header + 32, 2);
    const unsigned char* name = fetch(at + 46, name_len);
    if (!name) return std::nullopt;
    if (std::memchr(name, 0, name_len)) result.names.emplace(i, std::string(reinterpret_cast<const char*>(name), name_len));
    // The next header follows the name, extra field and comment; a 10-byte name with no extra
    // field or comment moves `at` by 56.
    at += 46 + name_len + extra_len + comment_len;
  }
  return result;
}

}  // namespace launcher
