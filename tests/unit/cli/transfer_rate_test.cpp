// The rate and time left of the status line, on a fake clock: lines whose writes never wait,
// lines whose kernel buffers take the records in bursts (a pseudo-terminal, a UART), the start,
// and a pause.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/one_device/transfer_rate.h"

namespace cli {
namespace {

using Clock = TransferRate::Clock;
using std::chrono::milliseconds;

constexpr double kLineRate = 11520;  // bytes a second at 115200 bit/s
constexpr std::uint64_t kRecordBytes = 29;
constexpr std::uint64_t kTotal = 270000;

// A line draining at kLineRate behind a kernel buffer of `capacity` bytes. The writer puts
// records in while they fit; once one does not, it waits until `wakeAt` bytes are free (the
// kernel's wake-up), then fills the buffer again. Times are kept in whole milliseconds.
struct Line {
  std::uint64_t capacity;
  std::uint64_t wakeAt;

  struct Note {
    int ms;
    std::uint64_t bytes;
  };
  // When each write completed, and when the last record went.
  std::vector<Note> Writes(int* endMs) const {
    std::vector<Note> notes;
    double queued = 0;
    std::uint64_t written = 0;
    bool waiting = false;
    for (int ms = 0; written < kTotal; ++ms) {
      queued = std::max(0.0, queued - kLineRate / 1000);
      if (waiting && static_cast<double>(capacity) - queued >= static_cast<double>(wakeAt)) {
        waiting = false;
      }
      while (!waiting && written < kTotal) {
        if (queued + kRecordBytes > static_cast<double>(capacity)) {
          waiting = true;
          break;
        }
        queued += kRecordBytes;
        written += kRecordBytes;
        notes.push_back({ms, written});
      }
      *endMs = ms;
    }
    return notes;
  }
};

struct LineCase {
  const char* name;
  Line line;
  int shownByMs;  // the rate is shown from then on
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class TransferRateOnALine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TransferRateOnALine, HoldsWithinFivePercentOnceShown) {
  const LineCase& c = GetParam();
  int endMs = 0;
  const std::vector<Line::Note> writes = c.line.Writes(&endMs);
  TransferRate rate;
  const Clock::time_point start{};
  std::size_t next = 0;
  int firstShown = -1;
  for (int ms = 0; ms < endMs; ms += 50) {
    for (; next < writes.size() && writes[next].ms <= ms; ++next) {
      rate.Note(start + milliseconds(writes[next].ms), writes[next].bytes);
    }
    const Clock::time_point now = start + milliseconds(ms);
    const double shown = rate.BytesPerSecond(now);
    if (shown < 0) {
      ASSERT_LT(firstShown, 0) << "shown, then gone at " << ms << " ms";
      ASSERT_LT(ms, c.shownByMs) << "still nothing at " << ms << " ms";
      EXPECT_LT(ms, endMs) << "never shown";
      continue;
    }
    if (firstShown < 0) firstShown = ms;
    ASSERT_NEAR(shown, kLineRate, kLineRate * 0.05) << "at " << ms << " ms";
    // The records' end as foreseen now: within 5% of the time still to go (and a burst's worth).
    const double foreseen = ms / 1000.0 + rate.SecondsLeft(now, kTotal);
    const double toGo = (endMs - ms) / 1000.0;
    ASSERT_NEAR(foreseen, endMs / 1000.0, toGo * 0.05 + 2.0) << "at " << ms << " ms";
  }
  EXPECT_GE(firstShown, 3000) << "not before a whole window";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TransferRateOnALine,
    ::testing::Values(
        // Nothing waits long: the records go one by one as the line takes them.
        LineCase{"OneByOne", {64, 29}, 3100},
        // A pseudo-terminal: 64 KiB at once, then 20 KiB every 1.75 s.
        LineCase{"PseudoTerminal", {65536, 20160}, 9000},
        // A UART's transmit buffer: 4 KiB, refilled when all but 256 bytes have gone.
        LineCase{"Uart", {4096, 3840}, 7000}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TransferRate, APauseLowersTheRateUntilItIsZero) {
  TransferRate rate;
  const Clock::time_point start{};
  std::uint64_t bytes = 0;
  for (int ms = 0; ms <= 5000; ++ms) rate.Note(start + milliseconds(ms), bytes += 12);
  ASSERT_NEAR(rate.BytesPerSecond(start + milliseconds(5000)), 12000, 12000 * 0.05);

  // Nothing goes: half the window without bytes, half the rate; a whole window, none.
  EXPECT_NEAR(rate.BytesPerSecond(start + milliseconds(6500)), 6000, 12000 * 0.05);
  EXPECT_EQ(rate.BytesPerSecond(start + milliseconds(8100)), 0);
  EXPECT_LT(rate.SecondsLeft(start + milliseconds(8100), bytes + 1000), 0);

  // The line goes on without further waits: the rate is the line's again, never a wrong one.
  for (int ms = 8100; ms <= 20000; ++ms) {
    rate.Note(start + milliseconds(ms), bytes += 12);
    const double shown = rate.BytesPerSecond(start + milliseconds(ms));
    if (shown >= 0 && ms > 11100) {
      ASSERT_NEAR(shown, 12000, 12000 * 0.05) << ms;
    }
  }
  EXPECT_NEAR(rate.BytesPerSecond(start + milliseconds(20000)), 12000, 12000 * 0.05);
}

TEST(TransferRate, NothingIsShownBeforeTheFirstRecord) {
  TransferRate rate;
  EXPECT_LT(rate.BytesPerSecond(Clock::time_point{} + milliseconds(10000)), 0);
  EXPECT_LT(rate.SecondsLeft(Clock::time_point{} + milliseconds(10000), 1000), 0);
}

}  // namespace
}  // namespace cli
