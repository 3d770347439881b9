/*
 * Drives DownloadMeter directly with made-up time points, so every rate and estimate comes out
 * exact. The meter is built from the byte count it starts at, an optional total and a start time.
 * Each after_chunk call passes the cumulative count and the current time, and gets a report only
 * when at least 250 ms have passed since the start or the last report.
 */
#include <gtest/gtest.h>

#include "game/download.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadMeter::Clock;

TEST(DownloadMeter, FirstMessageNoSoonerThan250msThenSmoothed) {
  Clock::time_point t0{};
  DownloadMeter meter(0, 4'000'000, t0);
  EXPECT_FALSE(meter.after_chunk(100'000, t0 + 100ms));
  EXPECT_FALSE(meter.after_chunk(900'000, t0 + 249'999'999ns));
  auto first = meter.after_chunk(1'000'000, t0 + 500ms);
  ASSERT_TRUE(first);
  // 1,000,000 bytes in 0.5 s is 2,000,000 B/s, and 1,000,000 of 4,000,000 is 25%. The 3,000,000
  // bytes left take 1.5 s at that speed.
  EXPECT_EQ(first->speed, 2'000'000.0);
  EXPECT_EQ(first->percent, 25.0);
  ASSERT_TRUE(first->remaining);
  EXPECT_EQ(*first->remaining, 1.5);
  EXPECT_FALSE(meter.after_chunk(1'100'000, t0 + 600ms));
  auto second = meter.after_chunk(1'250'000, t0 + 750ms);
  ASSERT_TRUE(second);
  // From 500 ms to 750 ms, 250,000 bytes arrived, a rate of 1,000,000 B/s. It is blended as 0.7 of
  // the old speed plus 0.3 of the new rate.
  EXPECT_DOUBLE_EQ(second->speed, 0.7 * 2'000'000 + 0.3 * 1'000'000);
  EXPECT_DOUBLE_EQ(*second->remaining, 2'750'000 / second->speed);
  // Exactly 250 ms after the last report is due.
  EXPECT_TRUE(meter.after_chunk(1'250'000, t0 + 1000ms));
}

TEST(DownloadMeter, PercentAndRemainingByWhatIsKnown) {
  Clock::time_point t0{};
  struct Case {
    std::uint64_t start;
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded;  // at t0 + 1 s
    double percent;
    double speed;
    std::optional<double> remaining;
  } cases[] = {
      {0, std::nullopt, 1000, 0.0, 1000.0, std::nullopt},  // no announced length
      {0, 2000, 0, 0.0, 0.0, std::nullopt},                 // nothing yet: speed 0
      {1000, 3000, 2000, 2000 * 100.0 / 3000, 1000.0, 1.0}, // resumed: counts from the part file
      {0, 1000, 1500, 150.0, 1500.0, 0.0},                  // more than announced
  };
  for (const auto& c : cases) {
    // In the resumed case 1000 bytes came in during the second, so the speed is 1000. The percent
    // counts all 2000 of 3000 bytes, and the 1000 bytes left take 1 s.
    DownloadMeter meter(c.start, c.total, t0);
    auto m = meter.after_chunk(c.downloaded, t0 + 1s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->percent, c.percent);
    EXPECT_EQ(m->speed, c.speed);
    EXPECT_EQ(m->remaining, c.remaining);
  }
}

TEST(DownloadMeter, ASpeedOfZeroRestartsTheSmoothing) {
  Clock::time_point t0{};
  DownloadMeter meter(0, 100, t0);
  EXPECT_EQ(meter.after_chunk(0, t0 + 1s)->speed, 0.0);
  EXPECT_EQ(meter.after_chunk(50, t0 + 2s)->speed, 50.0);  // the first measured rate, unsmoothed
  // After the zero report, the 50 bytes of the next second are taken as they are. The 10 bytes of
  // the second after that are blended with them.
  EXPECT_EQ(meter.after_chunk(60, t0 + 3s)->speed, 0.7 * 50 + 0.3 * 10);
}

}  // namespace
}  // namespace launcher
