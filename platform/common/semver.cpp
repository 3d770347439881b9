/*
 * Parses Semantic Versioning text and orders two versions by precedence. parse first takes the
 * build metadata after the first '+', then the pre-release after the first '-' in what remains,
 * then splits major.minor.patch; any part that fails yields a message naming that part. The
 * anonymous-namespace helpers check characters, leading zeros and overflow, and compare works on
 * the fields parse fills.
 */
#include "common/semver.hpp"

#include <charconv>

namespace qb {
namespace {

// Empty text is not numeric, so an empty part never passes as a number.
bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The dot is left out because parse_identifiers splits on it first.
bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" passes but "01" is rejected; a value above 18446744073709551615 makes from_chars report out
// of range, which becomes the too-large error.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_numeric(s)) return fail("invalid " + std::string(what) + " number in version: `" + std::string(s) + "`");
  if (s.size() > 1 && s[0] == '0') return fail(std::string(what) + " number has a leading zero: `" + std::string(s) + "`");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return fail(std::string(what) + " number is too large: `" + std::string(s) + "`");
  return value;
}

// Splits on every dot, so "a..b" or a trailing "a." fails on the empty identifier. With
// numeric_rules (pre-release only) an all-digit "01" is rejected while "01a" passes; build
// metadata allows leading zeros.
Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_rules, std::string_view what) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return fail("empty identifier in " + std::string(what));
    for (char c : part)
      if (!is_identifier_char(c)) return fail("invalid character in " + std::string(what) + ": `" + std::string(part) + "`");
    if (numeric_rules && is_numeric(part) && part.size() > 1 && part[0] == '0')
      return fail("numeric " + std::string(what) + " identifier has a leading zero: `" + std::string(part) + "`");
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The '+' is found first, so in "1.0.0+x-y" the hyphen stays in the build metadata.
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false, "build metadata");
    if (!build) return fail(build.error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // The first '-' starts the pre-release, so "1.0.0-rc-1" gives the single identifier "rc-1".
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true, "pre-release");
    if (!pre) return fail(pre.error());
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::size_t d1 = rest.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos)
    return fail("version must have the form major.minor.patch: `" + std::string(text) + "`");
  auto major = parse_number(rest.substr(0, d1), "major");
  if (!major) return fail(major.error());
  auto minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = parse_number(rest.substr(d2 + 1), "patch");
  if (!patch) return fail(patch.error());
  // Fields are set only after all three parse, so a failure returns nothing partly filled.
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Rebuilds the text from the fields; since parse rejects leading zeros, the numbers print back as
// they were read.
std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
  return s;
}

int compare(const SemVer& a, const SemVer& b) {
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      // Equal-length digit strings compare as text; a shorter one is smaller.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher: "alpha" < "alpha.1".
  return compare_numbers(a.pre.size(), b.pre.size());
}

}  // namespace qb
