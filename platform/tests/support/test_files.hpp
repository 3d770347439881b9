// Files for tests, shared by the platform's and the launcher's tests.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qb::testing {

// A fresh private folder for one test, removed with everything in it when the
// test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qb-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The whole file, or the empty text when it cannot be read.
inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `n` bytes that no compressor can shrink, the same for the same seed.
inline std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937_64 gen(seed);
  std::string out(n + 8, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t word = gen();
    std::memcpy(out.data() + i, &word, 8);
  }
  out.resize(n);
  return out;
}

}  // namespace qb::testing
