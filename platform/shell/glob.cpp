/*
 * Compiles a glob pattern into a list of tokens over decoded code points and matches whole texts
 * against that list. compile decodes the pattern, folds each run of stars into one token, and
 * turns each `[...]` into inclusive ranges. matches decodes the text with the same decoder and
 * walks the tokens, remembering only the last star seen. Because both sides share the decoder, an
 * undecodable byte in a pattern matches the same byte in a text.
 */
#include "shell/glob.hpp"

namespace shell {
namespace {

// Code points above Unicode stand for bytes that do not decode, so such a byte
// matches only the same byte.
constexpr char32_t kUndecodable = 0x110000;

// Decodes one UTF-8 sequence at pos and advances past it. For example, C3 A9 gives length 2 and cp
// 0x03, then (0x03 << 6) | 0x29 = 0xE9. Overlong forms, surrogates, values above 0x10FFFF, bad
// continuation bytes and truncated tails each consume only the lead byte and yield kUndecodable +
// lead. So C0 80 becomes two undecodable characters.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t cp = 0, minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  }
  // A lead byte of 0x80–0xBF or 0xF8–0xFF leaves length at 0, so it counts as undecodable.
  bool valid = length != 0 && pos + length <= text.size();
  for (std::size_t i = 1; valid && i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) valid = false;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  // The minimum check rejects overlong encodings; for example, C0 80 decodes to 0, which is below
  // 0x80.
  if (valid && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
    pos += length;
    return cp;
  }
  ++pos;
  return kUndecodable + lead;
}

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  // Each step consumes at least one byte, so the loop ends, and the output never has more entries
  // than the text has bytes.
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

}  // namespace

qb::Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  const auto invalid = [&](std::string_view why) {
    return qb::fail("invalid glob pattern `" + std::string(pattern) + "`: " + std::string(why));
  };
  GlobPattern glob;
  glob.source_ = std::string(pattern);
  const std::vector<char32_t> cps = decode(pattern);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    Token token;
    switch (cps[i]) {
      case U'*':
        // Runs of stars match what one star matches.
        if (!glob.tokens_.empty() && glob.tokens_.back().kind == Token::any_run) continue;
        token.kind = Token::any_run;
        break;
      case U'?':
        token.kind = Token::any_one;
        break;
      case U'\\':
        // The pre-increment moves past the backslash, so the escaped code point becomes the
        // literal.
        if (++i == cps.size()) return invalid("it ends in an escape");
        token.kind = Token::literal;
        token.ch = cps[i];
        break;
      case U'[': {
        token.kind = Token::set;
        std::size_t j = i + 1;
        // The `!` or `^` is consumed before `first` is set, so in `[!]a]` the `]` is still a
        // member.
        if (j < cps.size() && (cps[j] == U'!' || cps[j] == U'^')) token.negated = true, ++j;
        bool first = true;
        // The `first` flag lets a leading `]` be a member instead of closing the set; the
        // increment clause clears it after the first member.
        for (; j < cps.size() && (cps[j] != U']' || first); first = false) {
          char32_t low = cps[j];
          if (low == U'\\' && j + 1 < cps.size()) low = cps[++j];
          ++j;
          char32_t high = low;
          // A `-` followed by `]` is not a range. For example, `[a-]` yields the members a and -.
          if (j + 1 < cps.size() && cps[j] == U'-' && cps[j + 1] != U']') {
            high = cps[j + 1];
            j += 2;
            if (high == U'\\' && j < cps.size()) high = cps[j++];
            if (high < low) return invalid("a range runs backwards");
          }
          token.ranges.push_back({low, high});
        }
        if (j >= cps.size()) return invalid("a `[` has no closing `]`");
        // i now points at the closing `]`, and the outer loop's ++i steps past it.
        i = j;
        break;
      }
      default:
        token.kind = Token::literal;
        token.ch = cps[i];
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

// any_run always yields false here, because matches handles stars itself and never passes one to
// this function.
bool GlobPattern::token_matches(const Token& token, char32_t ch) const {
  switch (token.kind) {
    case Token::literal:
      return token.ch == ch;
    case Token::any_one:
      return true;
    case Token::set: {
      bool inside = false;
      for (const auto& range : token.ranges)
        if (ch >= range.first && ch <= range.last) inside = true;
      return inside != token.negated;
    }
    case Token::any_run:
      break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  const std::vector<char32_t> cps = decode(text);
  // Greedy match that backs up to the last star: linear in most cases and
  // never exponential.
  std::size_t t = 0, c = 0;
  // star == tokens_.size() means no star has been seen yet, so a mismatch fails at once.
  std::size_t star = tokens_.size(), star_c = 0;
  while (c < cps.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::any_run) {
      star = t++;
      star_c = c;
    } else if (t < tokens_.size() && token_matches(tokens_[t], cps[c])) {
      ++t, ++c;
    } else if (star != tokens_.size()) {
      t = star + 1;
      c = ++star_c;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::any_run) ++t;
  return t == tokens_.size();
}

}  // namespace shell
