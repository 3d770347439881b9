/*
 * Fixes byte for byte the JSON that progress_json and PlayError::to_json produce, and checks that
 * send_progress gives one serialized message to a channel and returns the channel's error. Doubles
 * are written in their shortest round-trip form, whole fixed values gain ".0", and NaN and
 * infinities become null. Strings are escaped as JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/progress.hpp"
#include "shell/testing/test_shell.hpp"

namespace launcher {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Uses an empty status text so that only the percent field differs from case to case.
std::string percent_json(double v) { return progress_json(StatusProgress{"", v}); }

// The cases show fixed notation from 0.00001 to 1e15, with whole values written with ".0", and
// exponent form outside that range: 0.0000099 becomes "9.9e-6" and 1e16 becomes "1e+16". The
// exponent form has no ".0", and -0.0 keeps its sign.
TEST(ProgressJson, NumbersTakeTheShortestRoundTripForm) {
  struct Case {
    double value;
    const char* written;
  } cases[] = {
      {100, "100.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {12.5, "12.5"},
      {1048576, "1048576.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.0000099, "9.9e-6"},
      {2.5e-7, "2.5e-7"},
      {1e-300, "1e-300"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-2.5, "-2.5"},
      {-1e20, "-1e+20"},
      {123456.789, "123456.789"},
      {kNaN, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) {
    std::string expected = std::string("{\"event\":\"status\",\"text\":\"\",\"percent\":") + c.written + "}";
    EXPECT_EQ(percent_json(c.value), expected) << c.written;
    // Parses the written text back to show that it gives the same double; non-finite cases are
    // skipped because "null" does not parse back.
    if (std::isfinite(c.value)) EXPECT_EQ(std::strtod(c.written, nullptr), c.value) << c.written;
  }
}

TEST(ProgressJson, EachVariantByteForByte) {
  struct Case {
    Progress message;
    const char* json;
  } cases[] = {
      {StatusProgress{"Starting...", 100}, R"({"event":"status","text":"Starting...","percent":100.0})"},
      {DownloadProgress{12.5, 1048576, std::nullopt}, R"({"event":"download","percent":12.5,"speed":1048576.0,"remaining":null})"},
      {DownloadProgress{0, 2000000, 3.25}, R"({"event":"download","percent":0.0,"speed":2000000.0,"remaining":3.25})"},
      {DownloadProgress{50, kNaN, kInf}, R"({"event":"download","percent":50.0,"speed":null,"remaining":null})"},
      {DownloadProgress{50, -kInf, 1}, R"({"event":"download","percent":50.0,"speed":null,"remaining":1.0})"},
      {ExtractProgress{0, 1200}, R"({"event":"extract","file":0,"count":1200})"},
      {ExtractProgress{18446744073709551615u, 18446744073709551615u},
       R"({"event":"extract","file":18446744073709551615,"count":18446744073709551615})"},
      {StatusProgress{"say \"hi\" \\ now", 1}, R"({"event":"status","text":"say \"hi\" \\ now","percent":1.0})"},
      {StatusProgress{"a\nb\tc\r\b\f\x01\x1f\x7f", 0}, "{\"event\":\"status\",\"text\":\"a\\nb\\tc\\r\\b\\f\\u0001\\u001f\x7f\",\"percent\":0.0}"},
      {StatusProgress{"Mise à jour… 更新 🎮", 7}, "{\"event\":\"status\",\"text\":\"Mise à jour… 更新 🎮\",\"percent\":7.0}"},
      {StatusProgress{"Updating launcher...", 0}, R"({"event":"status","text":"Updating launcher...","percent":0.0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_json(c.message), c.json);
}

// busy and notInstalled drop their message; the other four kinds write it, even when empty.
TEST(PlayErrorJson, MessageOnlyForTheFourKindsThatCarryOne) {
  struct Case {
    PlayError error;
    const char* json;
  } cases[] = {
      {{PlayErrorKind::busy, "ignored"}, R"({"kind":"busy"})"},
      {{PlayErrorKind::notInstalled, "ignored"}, R"({"kind":"notInstalled"})"},
      {{PlayErrorKind::notInstalled, ""}, R"({"kind":"notInstalled"})"},
      {{PlayErrorKind::offline, "no route"}, R"({"kind":"offline","message":"no route"})"},
      {{PlayErrorKind::download, "the download stalled"}, R"({"kind":"download","message":"the download stalled"})"},
      {{PlayErrorKind::install, "a \"b\" \\ é"}, R"({"kind":"install","message":"a \"b\" \\ é"})"},
      {{PlayErrorKind::launch, ""}, R"({"kind":"launch","message":""})"},
      {{PlayErrorKind::offline, ""}, R"({"kind":"offline","message":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_json(), c.json);
}

TEST(PlayErrorJson, ConstructorsSetKindAndText) {
  auto io = install_error_from_io("Permission denied");
  EXPECT_EQ(io.to_json(), R"({"kind":"install","message":"Permission denied"})");
  auto dl = download_error_from_str("the download ended early");
  EXPECT_EQ(dl.to_json(), R"({"kind":"download","message":"the download ended early"})");
}

// The failing send reports the channel's error text, and the TestChannel still records the message
// it was handed, so both messages appear.
TEST(SendProgress, HandsOneMessageToTheChannelAndReportsItsFailure) {
  shell::testing::TestChannel channel;
  EXPECT_TRUE(send_progress(channel, ExtractProgress{0, 1200}).ok());
  channel.set_failing(true);
  auto failed = send_progress(channel, StatusProgress{"Starting...", 100});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "the page is gone");
  EXPECT_EQ(channel.messages(), (std::vector<std::string>{R"({"event":"extract","file":0,"count":1200})",
                                                          R"({"event":"status","text":"Starting...","percent":100.0})"}));
}

}  // namespace
}  // namespace launcher
