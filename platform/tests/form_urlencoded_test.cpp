// application/x-www-form-urlencoded parsing and UTF-8 repair.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "url_scheme/url.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, Table) {
  // The UTF-8 encoding of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  // Empty pieces between ampersands are dropped, only the first '=' splits, '+' becomes a space
  // before percent-decoding so %2B stays a plus, and malformed escapes stay as written. Decoded
  // bytes that are not valid UTF-8 are replaced per maximal subpart: a cut-off three-byte sequence
  // gives one replacement, a surrogate three.
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"", {}},
      {"&&", {}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"token", {{"token", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=x", {{"", "x"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%2B=%2b", {{"+", "+"}}},
      {"t%6Fken=a%2Db", {{"token", "a-b"}}},
      {"a=%zz%4", {{"a", "%zz%4"}}},
      {"a=%C3%A9", {{"a", "\xC3\xA9"}}},
      {"a=%FF", {{"a", fffd}}},
      {"a=%C3", {{"a", fffd}}},
      {"a=%E2%82x", {{"a", fffd + "x"}}},
      {"a=%ED%A0%80", {{"a", fffd + fffd + fffd}}},  // a surrogate: each byte replaced
      {"a=%F0%9F%98%80", {{"a", "\xF0\x9F\x98\x80"}}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(url::parse_form_urlencoded(input), expected) << input;
}

TEST(Utf8Repair, KeepsValidTextAndReplacesMaximalSubparts) {
  EXPECT_EQ(url::utf8_replace_invalid("abc"), "abc");
  EXPECT_EQ(url::utf8_replace_invalid("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // a BOM is kept
  // A four-byte sequence missing its last byte is one maximal subpart, hence one replacement; C0
  // can never start a sequence and F4 90 lies above the Unicode range, so each byte there is
  // replaced on its own.
  EXPECT_EQ(url::utf8_replace_invalid("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(url::utf8_replace_invalid("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(url::utf8_replace_invalid("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UrlParse, InvalidUtf8InInputReadsAsReplacementCharacter) {
  // The raw 0xFF byte is repaired before serializing, so the query carries the percent-encoded
  // replacement character.
  auto parsed = url::parse("vardlen://play?token=\xFF");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->serialize(), "vardlen://play?token=%EF%BF%BD");
}

}  // namespace
