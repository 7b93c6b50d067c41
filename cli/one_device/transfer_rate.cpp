#include "cli/one_device/transfer_rate.h"

namespace cli {
namespace {

constexpr auto kSpacing = std::chrono::milliseconds(10);

}  // namespace

void TransferRate::Note(Clock::time_point at, std::uint64_t bytes) {
  if (samples_.empty()) first_ = at;
  // A sample every few milliseconds is plenty: a fast line sends thousands of records a second.
  const std::size_t count = samples_.size();
  if (count >= 2 && at - samples_[count - 2].at < kSpacing) {
    samples_.back() = Sample{at, bytes};
    return;
  }
  samples_.push_back(Sample{at, bytes});
  // One sample at or before the window's start is kept: the window is measured from it.
  while (samples_.size() > 2 && samples_[1].at <= at - window_) samples_.pop_front();
}

double TransferRate::BytesPerSecond(Clock::time_point now) const {
  if (samples_.empty() || now - first_ < window_) return -1;
  // The newest sample at or before the window's start; during a pause the window moves on
  // without new samples, and the rate falls.
  const Sample* start = &samples_.front();
  for (const Sample& sample : samples_) {
    if (sample.at > now - window_) break;
    start = &sample;
  }
  const double seconds = std::chrono::duration<double>(now - start->at).count();
  if (seconds <= 0) return -1;
  return static_cast<double>(samples_.back().bytes - start->bytes) / seconds;
}

double TransferRate::SecondsLeft(Clock::time_point now, std::uint64_t bytesLeft) const {
  const double rate = BytesPerSecond(now);
  if (!(rate > 0)) return -1;
  return static_cast<double>(bytesLeft) / rate;
}

}  // namespace cli
