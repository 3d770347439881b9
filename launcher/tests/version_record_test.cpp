/*
 * Tests game.json handling: parse_version_record's strict reading, version_record_text's exact
 * output and its round trip through the reader, and installed_copy_is_current, which needs both
 * the game executable and a readable record whose version equals the fetched one byte for byte.
 */
#include "game/version_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "game/game_paths.hpp"
#include "game_test_support.hpp"

namespace launcher {
namespace {

TEST(VersionRecord, ReaderTable) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    // nullopt means no record is expected.
    std::optional<std::string> version;
  } cases[] = {
      {R"({"version":"0.1.3"})", "0.1.3"},
      {R"({"version":"1.4.0","channel":{"a":[1,2,{"b":null}],"version":3}})", "1.4.0"},
      {R"({"channel":"beta","version":"1.4.0"})", "1.4.0"},
      {R"({"channel":[{"version":1}],"version":"1.4.0","x":true,"y":-1.5e3,"z":null})", "1.4.0"},
      {R"({"channel":1,"channel":2,"version":"1.4.0"})", "1.4.0"},
      {"\n\r\n {\"version\" : \"2.0\" }\t\n", "2.0"},
      {R"({"version":"caf\u00e9 \"q\" \\"})", "caf\xC3\xA9 \"q\" \\"},
      {R"({"version":""})", ""},
      {R"({"version":" 1.2.3"})", " 1.2.3"},
      // no record
      {R"({"version":"1.0","version":"1.0"})", std::nullopt},
      {R"({"version":"1.0","version":2})", std::nullopt},
      {R"({"version":1.4})", std::nullopt},
      {R"({"version":null})", std::nullopt},
      {R"({"version":["1.0"]})", std::nullopt},
      {R"({"version":{"v":"1.0"}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"channel":"1.0"})", std::nullopt},
      {R"({"version":"1.0"}x)", std::nullopt},
      {R"({"version":"1.0"}{})", std::nullopt},
      {R"({"version":"1.0"} ,)", std::nullopt},
      {R"(["1.0"])", std::nullopt},
      {R"("1.0")", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"version":"1.0")", std::nullopt},
      {R"({"version":"1.0",})", std::nullopt},
      {"\xEF\xBB\xBF{\"version\":\"1.0\"}", std::nullopt},         // byte-order mark
      {"\f{\"version\":\"1.0\"}", std::nullopt},                    // form feed is not white space here
      {"{\"version\":\"1.0\"}\xC2\xA0", std::nullopt},              // nor is a no-break space
      {"{\"version\":\"\xFF\"}", std::nullopt},                     // not UTF-8
      {"{\"version\":\"1.0\",\"x\":\"\xC3\"}", std::nullopt},       // not UTF-8 in a skipped value
      {R"({"version":"\ud800"})", std::nullopt},                    // lone surrogate
      {R"({"version":"1.0"} // note)", std::nullopt},
      {"{\"version\":\"1.0\"}\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    auto record = parse_version_record(c.text);
    if (c.version) {
      ASSERT_TRUE(record.has_value()) << c.text;
      EXPECT_EQ(record->version, *c.version) << c.text;
    } else {
      EXPECT_FALSE(record.has_value()) << c.text;
    }
  }
}

TEST(VersionRecord, WriterFormAndRoundTrip) {
  EXPECT_EQ(version_record_text({"0.1.3"}), R"({"version":"0.1.3"})");
  EXPECT_EQ(version_record_text({"0.1.3"}).size(), 19u);
  EXPECT_EQ(version_record_text({"0.9_rc-2"}), R"({"version":"0.9_rc-2"})");
  EXPECT_EQ(version_record_text({"0.9_rc-2"}).size(), 22u);
  EXPECT_EQ(version_record_text({"a\"b\\c\n\x01"}), R"({"version":"a\"b\\c\n\u0001"})");

  // The last value holds quotes and a key, yet reads back as one string, so the writer's escaping
  // keeps it from adding a second "version" member.
  const std::string versions[] = {"0.1.3", "", " x ", "q\"uo\\te", "\t\r\n\b\f", std::string("nul\0in", 6),
                                  "\x7F", "caf\xC3\xA9", "\xF0\x9F\x8E\xAE", "1.0\",\"version\":\"2.0"};
  for (const auto& v : versions) {
    auto back = parse_version_record(version_record_text({v}));
    ASSERT_TRUE(back.has_value()) << v;
    EXPECT_EQ(back->version, v);
  }
  // Bytes that are not UTF-8 cannot be stored as such, but the record still reads back.
  EXPECT_TRUE(parse_version_record(version_record_text({"\xFF\xFE"})).has_value());
}

// Each case sets up a fresh directory with or without the executable and with a record file, no
// file, or a folder in its place.
TEST(VersionRecord, InstallDecision) {
  using namespace launcher::testing;
  struct Case {
    const char* what;
    bool executable;
    std::optional<std::string> record;  // none: no game.json; "<dir>": a folder there
    const char* fetched;
    bool current;
  } cases[] = {
      {"record equals the fetched version", true, R"({"version":"1.2.3"})", "1.2.3", true},
      {"other keys around it", true, "\n{\"channel\":[1],\"version\":\"1.2.3\"}\n", "1.2.3", true},
      {"no executable", false, R"({"version":"1.2.3"})", "1.2.3", false},
      {"no record", true, std::nullopt, "1.2.3", false},
      {"record unreadable", true, "<dir>", "1.2.3", false},
      {"record not UTF-8", true, "{\"version\":\"1.2.3\xFF\"}", "1.2.3", false},
      {"record invalid", true, R"({"version":"1.2.3","version":"1.2.3"})", "1.2.3", false},
      {"other version", true, R"({"version":"1.2.4"})", "1.2.3", false},
      {"blank before the version", true, R"({"version":" 1.2.3"})", "1.2.3", false},
      {"case differs", true, R"({"version":"1.2.3-RC"})", "1.2.3-rc", false},
      {"ordering is not used", true, R"({"version":"1.02.3"})", "1.2.3", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto paths = GamePaths::under(dir.path());
    // The executable sits inside an app bundle under paths.game; only its presence matters, not
    // its content.
    if (c.executable) write_file(paths.game / "client.app/Contents/MacOS/Quillbay in Velmo", "#!/bin/sh\n");
    // A folder at game_json makes the record unreadable without it being absent.
    if (c.record && *c.record == "<dir>")
      fs::create_directories(paths.game_json);
    else if (c.record)
      write_file(paths.game_json, *c.record);
    // A case-only difference, a leading blank or the numerically equal "1.02.3" all count as not
    // current, since the match is exact.
    EXPECT_EQ(installed_copy_is_current(paths, c.fetched), c.current) << c.what;
  }
}

}  // namespace
}  // namespace launcher
