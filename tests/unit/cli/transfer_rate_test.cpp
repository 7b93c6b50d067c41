// The rate and time left of the status line, on a fake clock: a steady line, its start (the
// line's buffers take the first records at once) and a pause.
#include <chrono>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "cli/one_device/transfer_rate.h"

namespace cli {
namespace {

using Clock = TransferRate::Clock;
using std::chrono::milliseconds;

constexpr double kLineRate = 11520;  // bytes a second at 115200 bit/s
constexpr std::uint64_t kRecordBytes = 29;

// A line that takes one record every `kRecordBytes / kLineRate` seconds after an instant burst
// of `burst` bytes into the buffers, noted from `from` for `seconds`.
struct PacedLine {
  Clock::time_point start{};
  std::uint64_t burst = 0;

  std::uint64_t BytesAt(Clock::time_point at) const {
    const double seconds = std::chrono::duration<double>(at - start).count();
    const auto records = static_cast<std::uint64_t>(seconds * kLineRate / kRecordBytes);
    return burst + records * kRecordBytes;
  }
  void Feed(TransferRate* rate, Clock::time_point from, Clock::time_point to) const {
    for (Clock::time_point at = from; at <= to; at += milliseconds(1)) {
      rate->Note(at, BytesAt(at));
    }
  }
};

TEST(TransferRate, ASteadyLineHoldsWithinFivePercent) {
  TransferRate rate;
  PacedLine line;
  line.burst = 4096;  // a pseudo-terminal's worth, taken at once
  const Clock::time_point start = line.start;
  line.Feed(&rate, start, start + milliseconds(2999));
  EXPECT_LT(rate.BytesPerSecond(start + milliseconds(2999)), 0) << "nothing before a whole window";

  const std::uint64_t total = 270000;
  for (int ms = 3000; ms <= 20000; ms += 250) {
    const Clock::time_point now = start + milliseconds(ms);
    line.Feed(&rate, now - milliseconds(249), now);
    const double shown = rate.BytesPerSecond(now);
    ASSERT_NEAR(shown, kLineRate, kLineRate * 0.05) << "at " << ms << " ms";
    const std::uint64_t left = total - line.BytesAt(now);
    const double trueLeft = static_cast<double>(left) / kLineRate;
    ASSERT_NEAR(rate.SecondsLeft(now, left), trueLeft, trueLeft * 0.05 + 0.5) << "at " << ms;
  }
}

TEST(TransferRate, APauseLowersTheRateUntilNoneIsLeft) {
  TransferRate rate;
  PacedLine line;
  const Clock::time_point start = line.start;
  line.Feed(&rate, start, start + milliseconds(5000));
  ASSERT_NEAR(rate.BytesPerSecond(start + milliseconds(5000)), kLineRate, kLineRate * 0.05);

  // Nothing goes for a while: half the window without bytes, half the rate.
  EXPECT_NEAR(rate.BytesPerSecond(start + milliseconds(6500)), kLineRate / 2, kLineRate * 0.05);
  EXPECT_EQ(rate.BytesPerSecond(start + milliseconds(8100)), 0);
  EXPECT_LT(rate.SecondsLeft(start + milliseconds(8100), 1000), 0) << "no time left without a rate";

  // The line goes on: a whole window later the rate is the line's again.
  PacedLine resumed;
  resumed.start = start + milliseconds(8100);
  resumed.burst = line.BytesAt(start + milliseconds(5000));
  resumed.Feed(&rate, resumed.start, resumed.start + milliseconds(3100));
  EXPECT_NEAR(rate.BytesPerSecond(resumed.start + milliseconds(3100)), kLineRate, kLineRate * 0.05);
}

TEST(TransferRate, NothingIsShownBeforeTheFirstRecord) {
  TransferRate rate;
  EXPECT_LT(rate.BytesPerSecond(Clock::time_point{} + milliseconds(10000)), 0);
  EXPECT_LT(rate.SecondsLeft(Clock::time_point{} + milliseconds(10000), 1000), 0);
}

}  // namespace
}  // namespace cli
