// Entry names of a zip archive that hold a NUL byte, read from the central
// directory itself: the zip reader's names end at the first NUL.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace launcher {

struct NulNames {
  std::uint64_t count = 0;                     // entries in the directory
  std::map<std::uint64_t, std::string> names;  // index -> whole raw name, only names with a NUL
};

// Walks the central directory with pread from `fd` in small pieces; none
// when it cannot be walked (the zip reader then judges the archive).
std::optional<NulNames> nul_named_entries(int fd);

}  // namespace launcher
