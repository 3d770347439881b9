// The host parser: IPv6, IPv4, opaque hosts and domains (UTS 46 through libidn2).
#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "url.hpp"
#include "url_internal.hpp"

namespace url::detail {
namespace {

// These are the forbidden host code points. Opaque hosts are checked against this set alone, so
// "%" is allowed in them.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also forbid "%" (checked after percent-decoding), every C0 control and DEL.
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// ---- IPv6 ----

qb::Result<std::string> parse_ipv6(std::string_view input) {
  // address holds the eight 16-bit pieces and piece counts those written. compress marks the index
  // where a "::" stood, and at() yields -1 past the end so the end of input reads as its own
  // value.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // Only called after is_ascii_hex has passed; OR-ing 0x20 folds upper-case letters to lower case.
  auto hex = [](int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  const auto bad = qb::fail("invalid IPv6 address");

  // A leading ':' is accepted only as "::", and here piece and compress both become 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad;
    if (at(p) == ':') {
      // A second "::" in the same address fails.
      if (compress) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    // At most four hex digits are read per piece. A fifth digit is then neither '.', ':' nor the
    // end, so it fails below.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex(at(p));
      ++p;
      ++length;
    }
    // A '.' means the digits just read begin an embedded IPv4 address, so p steps back over them
    // to reread them as decimal. The IPv4 part needs two free pieces, so piece > 6 fails.
    if (at(p) == '.') {
      if (length == 0) return bad;
      p -= length;
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return bad;
        }
        if (!is_ascii_digit(at(p))) return bad;
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          // ipv4_piece is -1 until a digit is read. A leading zero followed by more digits, as in
          // "01", fails.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return bad;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return bad;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A ':' at the very end, as in "1::2:", fails.
      if (at(p) == -1) return bad;
    } else if (at(p) != -1) {
      return bad;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // With "::", the pieces written after compress slide to the end of the array and zeros fill the
  // gap. "1::2" stores 1 at index 0 and 2 at index 2 with compress 2, and the swap moves the 2 to
  // index 7. Without "::", exactly eight pieces are required.
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best_start = -1, best_len = 1;
  // best_len starts at 1 so only runs of two or more zeros qualify, and the strict > keeps the
  // first of equally long runs.
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    // The piece before the run has already written its ':', so one more ':' makes "::". At index 0
    // both colons are written, and an all-zero address gives "[::]".
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::uint16_t v = address[i];
    char buf[4];
    int len = 0;
    // Pieces are written in lower-case hex without leading zeros; the digits are built in reverse
    // and then copied back in order.
    do {
      buf[len++] = kHex[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (len > 0) out.push_back(buf[--len]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----

// One dotted part: decimal, octal ("0" prefix) or hex ("0x" prefix). Values
// above 2^32 saturate; they are out of range either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // "0x" with nothing after it gives 0, and so does a lone "0". "08" fails because 8 is not an
  // octal digit.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : input) {
    int d;
    if (is_ascii_digit(ch))
      d = ch - '0';
    else if (radix == 16 && is_ascii_hex(ch))
      d = (ch | 0x20) - 'a' + 10;
    else
      return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * radix + d;
    // The cap at 2^40 stops overflow on long inputs and is still out of range for every check in
    // parse_ipv4.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Always returns at least one part: "a." gives "a" and an empty part, and "" gives one empty part.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// A single trailing dot is ignored, so "1.2.3.4." ends in a number. The last part counts if it is
// all decimal digits or parses as an IPv4 number, so "0x1f" counts and "com" does not.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

qb::Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing empty part is dropped, as in ends_in_a_number. An empty part anywhere else fails
  // as not a number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return qb::fail("invalid IPv4 address: too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return qb::fail("invalid IPv4 address: a part is not a number");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return qb::fail("invalid IPv4 address: a part is out of range");
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return qb::fail("invalid IPv4 address: out of range");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xff);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- domains ----

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Splits at "." and at the three characters that UTS 46 maps to it
// (U+3002, U+FF0E, U+FF61), so that each label is processed on its own.
std::vector<std::string_view> split_labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0, i = 0;
  while (i < domain.size()) {
    std::size_t sep = 0;
    if (domain[i] == '.')
      sep = 1;
    else if (domain.compare(i, 3, "\xE3\x80\x82") == 0 || domain.compare(i, 3, "\xEF\xBC\x8E") == 0 ||
             domain.compare(i, 3, "\xEF\xBD\xA1") == 0)
      sep = 3;
    if (sep != 0) {
      labels.push_back(domain.substr(start, i - start));
      i += sep;
      start = i;
    } else {
      ++i;
    }
  }
  labels.push_back(domain.substr(start));
  return labels;
}

// Domain to ASCII with beStrict false: UTS 46 ToASCII, non-transitional,
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength all off. libidn2
// always checks hyphens and DNS lengths, so labels are processed one at a
// time and ASCII labels that are not "xn--" take the standard's lower-casing
// shortcut; only labels that need UTS 46 reach libidn2.
qb::Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  bool first = true;
  for (auto label : split_labels(domain)) {
    if (!first) out.push_back('.');
    first = false;
    // ASCII labels other than "xn--" labels are only lower-cased, so hyphen and length rules never
    // reject them. Empty labels, as in "a..b", take this branch and stay empty. "xn--" labels go
    // to libidn2 so their Punycode is checked.
    if (is_ascii(label) && !starts_with_xn(label)) {
      for (char c : label) out.push_back(ascii_lower(c));
      continue;
    }
    std::string z(label);
    char* converted = nullptr;
    // libidn2 allocates the converted label, and it is released with free on both the failure and
    // the success path.
    int rc = idn2_to_ascii_8z(z.c_str(), &converted, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
      std::free(converted);
      return qb::fail(std::string("invalid domain: ") + idn2_strerror(rc));
    }
    out += converted;
    std::free(converted);
  }
  // out is empty only when the whole input was empty, since every separator adds a '.' to out.
  if (out.empty()) return qb::fail("invalid domain: empty");
  return out;
}

}  // namespace

qb::Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return qb::fail("invalid IPv6 address: no closing bracket");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Opaque hosts, used by non-special schemes, keep their case and escapes; only C0 controls and
  // non-ASCII bytes get encoded.
  if (is_opaque) {
    for (unsigned char c : input)
      if (is_forbidden_host(c)) return qb::fail("forbidden character in host");
    std::string out;
    append_encoded(out, input, EncodeSet::C0Control);
    return out;
  }
  // Domains are percent-decoded and UTF-8 repaired before IDNA processing, so "ex%61mple" is read
  // as "example".
  std::string domain = utf8_replace_invalid(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // The forbidden-domain check runs on the ASCII result, so characters that UTS 46 maps to
  // forbidden ones are caught too.
  for (unsigned char c : *ascii)
    if (is_forbidden_domain(c)) return qb::fail("forbidden character in host");
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace url::detail
