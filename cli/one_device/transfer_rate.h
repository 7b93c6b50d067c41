// The rate of the records and the time they still need. What the run counts is bytes handed to
// the kernel, and the kernel takes them in bursts: at the start as much as its buffers hold
// (64 KiB on a pseudo-terminal, over five seconds of a 115200 bit/s line), then a burst each time
// the line has drained enough (20 KiB every 1.75 s on a pseudo-terminal). An average since the
// first record, or over a window shorter than a burst's period, swings with these bursts. So:
// - while the writes never wait, the rate is that of the last few seconds (a moving window);
// - while writes wait for the line, the line sets the pace: the rate is measured between the
//   moments the writes went on after a wait, at least a window apart, which lie on the line's
//   steady course whatever the size of the bursts.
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
  // Bytes a second; -1 until a whole window has been measured, 0 when nothing went for a window.
  double BytesPerSecond(Clock::time_point now) const;
  // Seconds until all of `totalBytes` will have gone at that rate; -1 without a rate above zero.
  double SecondsLeft(Clock::time_point now, std::uint64_t totalBytes) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };

  // The two samples the rate is measured between, and whether the line sets the pace (then the
  // rate is measured up to `to`, else up to now); false when there are none yet.
  bool Span(Clock::time_point now, Sample* from, Sample* to, bool* paced) const;

  Clock::duration window_ = std::chrono::seconds(3);
  std::deque<Sample> samples_;  // the newest at or before the window's start, and all after it
  std::deque<Sample> resumed_;  // the writes that went on after a wait
  Clock::time_point first_{};
  Clock::time_point lastNote_{};
};

}  // namespace cli
