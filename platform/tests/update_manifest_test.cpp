/*
 * Tests reading the update manifest. release_for takes the first of the caller's keys found under
 * platforms, or the top-level url and signature when no platforms object is given. Failed parses
 * give fixed texts, and optional fields may be null. check_rfc3339 accepts only full date-times
 * with a zone. platform_keys names the processor with an -app key first. parse_content_length
 * takes only unsigned decimals that fit in 64 bits.
 */
#include <gtest/gtest.h>

#include "updater/http_get.hpp"
#include "updater/manifest.hpp"

namespace updater {
namespace {

// The order matters: the -app key is preferred over the plain one.
const std::vector<std::string> kKeys = {"linux-x86_64-app", "linux-x86_64"};

TEST(UpdateManifest, ReleaseIsTakenFromTheFirstPlatformKeyPresent) {
  struct Case {
    const char* what;
    const char* json;
    const char* url;  // nullptr: no release for these keys
  } cases[] = {
      {"app key", R"({"version":"0.2.0","platforms":{"linux-x86_64-app":{"url":"https://h/a","signature":"s"}}})",
       "https://h/a"},
      {"plain key", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})",
       "https://h/p"},
      {"app key first",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"},
           "linux-x86_64-app":{"url":"https://h/a","signature":"s"}}})",
       "https://h/a"},
      {"top-level form", R"({"version":"0.2.0","url":"https://h/t","signature":"s","notes":"n"})", "https://h/t"},
      {"other platforms only",
       R"({"version":"0.2.0","platforms":{"darwin-x86_64-app":{"url":"https://h/d","signature":"s"},
           "linux-aarch64":{"url":"https://h/l","signature":"s"}}})",
       nullptr},
      {"empty platforms", R"({"version":"0.2.0","platforms":{}})", nullptr},
  };
  // In "app key first" the JSON lists the plain key first, yet the -app entry wins, because the
  // order comes from kKeys rather than the document.
  for (const auto& c : cases) {
    auto m = Manifest::parse(c.json);
    ASSERT_TRUE(m) << c.what << ": " << m.error();
    auto release = m->release_for(kKeys);
    if (c.url) {
      ASSERT_TRUE(release) << c.what << ": " << release.error();
      EXPECT_EQ(release->url, c.url) << c.what;
      EXPECT_EQ(release->signature, "s") << c.what;
    } else {
      ASSERT_FALSE(release) << c.what;
      // Keys for other systems or processors, and an empty platforms object, give no match; the
      // error names both wanted keys.
      EXPECT_NE(release.error().find("`linux-x86_64-app` or `linux-x86_64`"), std::string::npos) << release.error();
    }
  }
}

// The url is checked before the signature: the second case has a signature but no url and still
// reports url. February 30 is rejected as a pub_date even though the text is well formed.
TEST(UpdateManifest, BadManifestsFailWithTheirText) {
  struct Case {
    const char* json;
    const char* error;  // the whole text, or its beginning when it ends in "..."
  } cases[] = {
      {R"({"version":"0.2.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://h/t"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://h/t","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: ..."},
      {R"({"version":"0.2.0","url":"https://h/t","signature":"s","pub_date":"2026-02-30T10:00:00Z"})",
       "invalid value for `pub_date`: ..."},
      {R"({"version":"0.2.0","url":"https://h/t","signature":"s","pub_date":42})", "..."},
      {R"({"version":"v0.2.0","url":"https://h/t","signature":"s"})", "invalid value for `version`: ..."},
      {R"({"url":"https://h/t","signature":"s"})", "..."},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "..."},
      {R"({"version":"0.2.0","platforms":[]})", "..."},
      {R"(["0.2.0"])", "..."},
      {"not json", "..."},
      {"", "..."},
  };
  for (const auto& c : cases) {
    auto m = Manifest::parse(c.json);
    ASSERT_FALSE(m) << c.json;
    std::string expected = c.error;
    // "..." is cut off and the rest must be a prefix of the error, so a lone "..." accepts any
    // error text.
    if (expected.ends_with("..."))
      EXPECT_TRUE(m.error().starts_with(expected.substr(0, expected.size() - 3))) << c.json << ": " << m.error();
    else
      EXPECT_EQ(m.error(), expected) << c.json;
  }
}

TEST(UpdateManifest, OptionalFieldsAreRead) {
  auto m = Manifest::parse(
      R"({"version":"1.2.3-rc.1+b5","notes":"Fixes","pub_date":"2026-12-16T11:18:21.5+01:00","url":"u","signature":"s"})");
  ASSERT_TRUE(m) << m.error();
  // to_string keeps both the pre-release and the build metadata.
  EXPECT_EQ(m->version.to_string(), "1.2.3-rc.1+b5");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-12-16T11:18:21.5+01:00");
  // An explicit null for notes or pub_date counts the same as the field being absent.
  auto bare = Manifest::parse(R"({"version":"1.2.3","url":"u","signature":"s","notes":null,"pub_date":null})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

TEST(UpdateManifest, Rfc3339DateTimes) {
  // Accepted: lowercase t and z, 2024-02-29 in a leap year, a leap second of 60, and nine
  // fractional digits with a negative half-hour offset.
  for (const char* good : {"2026-12-16T11:18:21Z", "2026-12-16t11:18:21z", "2024-02-29T00:00:00+00:00",
                           "2026-12-31T23:59:60Z", "2026-01-01T00:00:00.123456789-08:30"}) {
    auto r = check_rfc3339(good);
    EXPECT_TRUE(r) << good << ": " << r.error();
  }
  for (const char* bad :
       {"", "2026-12-16", "2026-12-16T11:18:21", "2026-12-16 11:18:21Z", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
        "2026-12-16T24:00:00Z", "2026-12-16T11:60:00Z", "2026-12-16T11:18:21.Z", "2026-12-16T11:18:21+0100",
        "2026-12-16T11:18:21+24:00", "2026-12-16T11:18:21Zx", "26-12-16T11:18:21Z", "2026-12-16T11:18:21 Z"}) {
    // Rejected: a missing time or zone, a space separator, month 13, 2025-02-29, hour 24, minute
    // 60, "." with no digits, an offset without a colon, offset hour 24, trailing text, a
    // two-digit year, and a space before Z.
    EXPECT_FALSE(check_rfc3339(bad)) << bad;
  }
}

TEST(UpdateManifest, PlatformKeysNameLinuxAndTheProcessor) {
  auto keys = platform_keys();
  // On processors other than these two, only success is checked.
  ASSERT_TRUE(keys) << keys.error();
#if defined(__x86_64__)
  EXPECT_EQ(*keys, kKeys);
#elif defined(__aarch64__)
  EXPECT_EQ(*keys, (std::vector<std::string>{"linux-aarch64-app", "linux-aarch64"}));
#endif
}

TEST(ContentLength, IsAnUnsignedDecimalNumberOrNothing) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {" 1000\r\n", 1000},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  // Surrounding spaces and CRLF are allowed. Signs, hex, inner spaces, empty text and 2^64 (one
  // past the maximum) all give nullopt.
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << "'" << c.value << "'";
}

}  // namespace
}  // namespace updater
