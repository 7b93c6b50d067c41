// The rate of the records and the time they still need, from a moving window of the last few
// seconds: the line's buffers take the first records at once and later ones as the line drains,
// so an average since the first record overstates the rate for most of a download.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace cli {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  TransferRate() = default;
  explicit TransferRate(Clock::duration window) : window_(window) {}

  // `bytes` had gone in all at `at`.
  void Note(Clock::time_point at, std::uint64_t bytes);
  // Bytes a second over the last window; -1 until the records have gone for a whole window.
  double BytesPerSecond(Clock::time_point now) const;
  // Seconds for `bytesLeft` at that rate; -1 when there is no rate, or none above zero.
  double SecondsLeft(Clock::time_point now, std::uint64_t bytesLeft) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };

  Clock::duration window_ = std::chrono::seconds(3);
  std::deque<Sample> samples_;  // the newest at or before the window's start, and all after it
  Clock::time_point first_{};
};

}  // namespace cli
