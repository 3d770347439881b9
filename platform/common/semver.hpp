// Semantic Versioning 2.0.0: parsing and precedence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qb {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // build metadata; plays no part in precedence

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence: <0, 0 or >0. Build metadata is ignored.
int compare(const SemVer& a, const SemVer& b);

}  // namespace qb
