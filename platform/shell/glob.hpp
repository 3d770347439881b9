// Glob patterns over labels (window and web-view labels, page URLs).
//
// `*` matches any run of characters, `?` one character, `[...]` one character
// of a set (`[!...]` or `[^...]` outside it, `a-z` ranges, `]` literal when
// first), `\` makes the next character literal. A pattern matches the whole
// text, letter case counting. Characters are UTF-8 code points; a byte that
// does not decode counts as one character of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace shell {

class GlobPattern {
 public:
  // Fails on a `[` without its `]`, a reversed range or a trailing `\`.
  static qb::Result<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  struct Range {
    char32_t first, last;
  };
  struct Token {
    enum Kind { literal, any_one, any_run, set } kind;
    char32_t ch = 0;            // literal
    bool negated = false;       // set
    std::vector<Range> ranges;  // set
  };

  bool token_matches(const Token& token, char32_t ch) const;

  std::string source_;
  std::vector<Token> tokens_;
};

}  // namespace shell
