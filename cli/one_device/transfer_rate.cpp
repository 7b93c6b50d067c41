#include "cli/one_device/transfer_rate.h"

namespace cli {
namespace {

// A sample every few milliseconds is plenty: a fast line sends thousands of records a second.
constexpr auto kSpacing = std::chrono::milliseconds(10);
// Records go out within microseconds of each other while the kernel takes them; a gap this long
// is a write that waited for the line.
constexpr auto kWait = std::chrono::milliseconds(50);
// How many windows of resumed writes are kept.
constexpr int kResumedWindows = 4;

}  // namespace

void TransferRate::Note(Clock::time_point at, std::uint64_t bytes) {
  if (samples_.empty()) {
    first_ = at;
  } else if (at - lastNote_ >= kWait) {
    resumed_.push_back(Sample{at, bytes});
    while (resumed_.front().at < at - kResumedWindows * window_) resumed_.pop_front();
  }
  lastNote_ = at;
  const std::size_t count = samples_.size();
  if (count >= 2 && at - samples_[count - 2].at < kSpacing) {
    samples_.back() = Sample{at, bytes};
    return;
  }
  samples_.push_back(Sample{at, bytes});
  // One sample at or before the window's start is kept: the window is measured from it.
  while (samples_.size() > 2 && samples_[1].at <= at - window_) samples_.pop_front();
}

bool TransferRate::Span(Clock::time_point now, Sample* from, Sample* to, bool* paced) const {
  if (samples_.empty()) return false;
  // Writes that waited lately: the line sets the pace. (After a single stall the writes may flow
  // freely again; the moving window takes over once the stall is two windows past.)
  *paced = !resumed_.empty() && now - resumed_.back().at < 2 * window_;
  if (*paced) {
    // The newest resumed write, and the newest one at least a window before it.
    *to = resumed_.back();
    for (auto it = resumed_.rbegin(); it != resumed_.rend(); ++it) {
      if (it->at <= to->at - window_) {
        *from = *it;
        return true;
      }
    }
    return false;
  }
  if (now - first_ < window_) return false;
  // The newest sample at or before the window's start.
  *from = samples_.front();
  for (const Sample& sample : samples_) {
    if (sample.at > now - window_) break;
    *from = sample;
  }
  *to = samples_.back();
  return true;
}

double TransferRate::BytesPerSecond(Clock::time_point now) const {
  Sample from{};
  Sample to{};
  bool paced = false;
  if (!Span(now, &from, &to, &paced)) return -1;
  // Nothing went for a whole window: the line has stopped.
  if (now - lastNote_ >= window_) return 0;
  const double seconds = std::chrono::duration<double>((paced ? to.at : now) - from.at).count();
  if (seconds <= 0) return -1;
  return static_cast<double>(to.bytes - from.bytes) / seconds;
}

double TransferRate::SecondsLeft(Clock::time_point now, std::uint64_t totalBytes) const {
  const double rate = BytesPerSecond(now);
  if (!(rate > 0)) return -1;
  Sample from{};
  Sample to{};
  bool paced = false;
  Span(now, &from, &to, &paced);
  const double left = totalBytes > to.bytes ? static_cast<double>(totalBytes - to.bytes) : 0;
  const double since = std::chrono::duration<double>(now - to.at).count();
  const double seconds = left / rate - since;
  return seconds > 0 ? seconds : 0;
}

}  // namespace cli
