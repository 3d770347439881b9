// Percent-encoding, percent-decoding, UTF-8 repair and form-urlencoded data.
#include <cstdint>

#include "url.hpp"
#include "url_internal.hpp"

namespace url {
namespace detail {

// The sets nest through the fallthrough chain: FormUrlencoded adds to Component, Component adds to
// Userinfo, and Userinfo adds to Path, whose last line holds the query set's characters. So '@' is
// encoded for Userinfo and above but kept in a path. Fragment, Query and SpecialQuery stand apart
// from the chain.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;  // C0 control set, and every non-ASCII byte
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::FormUrlencoded:
      if (c == '!' || c == '\'' || c == '(' || c == ')' || c == '~') return true;
      [[fallthrough]];
    case EncodeSet::Component:
      if (c == '$' || c == '%' || c == '&' || c == '+' || c == ',') return true;
      [[fallthrough]];
    case EncodeSet::Userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
          c == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::Path:
      if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  }
  return false;
}

// Escapes use upper-case hex, one escape per byte, so "é" stored as C3 A9 becomes "%C3%A9".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

}  // namespace detail

namespace {

// Returns -1 for a non-hex character, which percent_decode uses to leave a malformed escape
// untouched.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

// A "%" not followed by two hex digits is copied as is, so "%zz" and a trailing "%4" survive.
// Decoding can yield any byte, including invalid UTF-8, which callers repair afterwards.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// The Encoding Standard's UTF-8 decoder: an invalid byte ends the sequence
// that it interrupts, which becomes one U+FFFD, and is then read afresh.
std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // lower and upper bound only the first continuation byte and reset to 80..BF after it. The
    // narrowed first ranges reject overlong forms (E0, F0), surrogates (ED) and code points above
    // U+10FFFF (F4).
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
      needed = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      if (b == 0xe0) lower = 0xa0;
      if (b == 0xed) upper = 0x9f;
      needed = 2;
    } else if (b >= 0xf0 && b <= 0xf4) {
      if (b == 0xf0) lower = 0x90;
      if (b == 0xf4) upper = 0x8f;
      needed = 3;
    } else {
      // Lead bytes 80..C1 and F5..FF cannot start a sequence, so each becomes one U+FFFD on its
      // own.
      append_replacement(out);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < n) {
      auto c = static_cast<unsigned char>(bytes[j]);
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xbf;
      ++seen;
      ++j;
    }
    // Example: for E2 82 41, the scan stops at 41 with seen 1 of 2. E2 82 becomes one U+FFFD, and
    // i = j makes the loop read 41 again as 'A'.
    if (seen == needed) {
      out.append(bytes.substr(i, j - i));
    } else {
      append_replacement(out);
    }
    i = j;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // '+' becomes a space before percent-decoding, so "%2B" still decodes to a literal '+'.
  auto decode = [](std::string_view raw) {
    std::string plus_as_space(raw);
    for (char& c : plus_as_space)
      if (c == '+') c = ' ';
    return utf8_replace_invalid(percent_decode(plus_as_space));
  };
  std::size_t start = 0;
  // The <= lets the piece after the last '&' be read. Empty pieces from "&&" or a trailing "&" are
  // skipped, and empty input gives no pairs.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view piece = input.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      // A piece without "=" becomes a name with an empty value. Only the first "=" splits, so
      // "a=b=c" gives the value "b=c".
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace url
