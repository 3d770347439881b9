#include "zip_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace launcher {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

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

std::optional<std::vector<std::string>> raw_entry_names(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndSize)) return std::nullopt;
  auto size = static_cast<std::uint64_t>(st.st_size);

  std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndSize + kMaxComment);
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, size - tail_size, tail.data(), tail.size())) return std::nullopt;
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
  std::uint64_t count = le(eocd + 10, 2);
  std::uint64_t cd_size = le(eocd + 12, 4);
  std::uint64_t cd_offset = le(eocd + 16, 4);

  if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && end_offset >= 20) {
    unsigned char locator[20];
    if (read_at(fd, end_offset - 20, locator, sizeof locator) && le(locator, 4) == kEnd64LocatorSignature) {
      unsigned char end64[56];
      if (!read_at(fd, le(locator + 8, 8), end64, sizeof end64) || le(end64, 4) != kEnd64Signature)
        return std::nullopt;
      count = le(end64 + 32, 8);
      cd_size = le(end64 + 40, 8);
      cd_offset = le(end64 + 48, 8);
    }
  }
  if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;

  std::vector<unsigned char> cd(cd_size);
  if (!read_at(fd, cd_offset, cd.data(), cd.size())) return std::nullopt;
  std::vector<std::string> names;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cd.size() - at < 46 || le(&cd[at], 4) != kCentralSignature) return std::nullopt;
    std::size_t name_len = le(&cd[at + 28], 2);
    std::size_t extra_len = le(&cd[at + 30], 2);
    std::size_t comment_len = le(&cd[at + 32], 2);
    std::size_t record = 46 + name_len + extra_len + comment_len;
    if (cd.size() - at < record) return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(&cd[at + 46]), name_len);
    at += record;
  }
  return names;
}

}  // namespace launcher
