/*
 * Tests shell::GlobPattern, which compiles a pattern once and then matches whole texts against it.
 * The table covers stars, question marks, bracket classes with ranges and negation, backslash
 * escapes and bytes that are not valid UTF-8, and compile must succeed for every row. Malformed
 * patterns must fail with an error that starts by quoting the pattern, and a pattern with many
 * stars must stay fast on a long text.
 */
#include "shell/glob.hpp"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(GlobPattern, MatchesWholeLabelsCaseSensitively) {
  // A question mark takes one UTF-8 character rather than one byte, and an undecodable byte counts
  // as one character that equals only itself. In a class, a ']' right after the opening bracket is
  // a member, a trailing '-' is literal, and '!' or '^' negates.
  const MatchCase cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*-panel", "left-panel", true},
      {"*-panel", "left-panel2", false},
      {"m*n", "mn", true},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc-", false},
      {"**", "x", true},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},
      {"win?ow", "window", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "cx", true},
      {"[a-c]x", "Cx", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "a", false},
      {"[^0-9]", "x", true},
      {"[]]", "]", true},
      {"[]a]", "a", true},
      {"[a-]", "-", true},
      {"[é]", "é", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"[\\]]", "]", true},
      {"main\xff", "main\xff", true},  // an undecodable byte matches itself only
      {"main?", "main\xff", true},
      {"main\xff", "main\xfe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pattern `") + c.pattern + "` text `" + c.text + "`");
    auto pattern = shell::GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    EXPECT_EQ(pattern->matches(c.text), c.matches);
  }
}

TEST(GlobPattern, RefusesMalformedPatterns) {
  // [] and [!] fail because a ']' first in a class is a member rather than the close, so the class
  // never ends; a trailing backslash escapes nothing, and z-a runs backwards.
  const char* malformed[] = {"[main", "[]", "[!]", "main\\", "[z-a]"};
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    auto pattern = shell::GlobPattern::compile(text);
    ASSERT_FALSE(pattern.ok());
    // rfind from position 0 returns 0 only when the error starts with that prefix.
    EXPECT_EQ(pattern.error().rfind(std::string("invalid glob pattern `") + text + "`", 0), 0u) << pattern.error();
  }
}

TEST(GlobPattern, ManyStarsOverALongLabel) {
  // Only the last star is backtracked to, so this ends at once instead of
  // trying every split of the label.
  auto pattern = shell::GlobPattern::compile("*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(pattern.ok());
  // With 2000 'a's and no 'b', the final b can never match, so the result is false.
  EXPECT_FALSE(pattern->matches(std::string(2000, 'a')));
  EXPECT_TRUE(pattern->matches(std::string(2000, 'a') + "b"));
}

}  // namespace
