/*
 * Each item gets its due time when it is pushed, not before lastDue_, so the deque stays in time
 * order and looking at its front is enough.
 */
#include "sim/output_queue.h"

#include <algorithm>

namespace q57sim {

void OutputQueue::Push(const std::string& bytes, Millis now, Millis delay) {
  if (hungUp_ || bytes.empty()) return;
  // With lastDue_ 100, a gap of 5, now 90 and no delay, two bytes are due at 105 and 110.
  Millis due = std::max(now + delay, lastDue_ + byteGapMs_);
  for (unsigned char c : bytes) {
    items_.push_back({due, c});
    lastDue_ = due;
    due += byteGapMs_;
  }
}

void OutputQueue::PushHangup(Millis now, Millis delay) {
  if (hungUp_) return;
  const Millis due = std::max(now + delay, lastDue_);
  items_.push_back({due, kHangupItem});
  lastDue_ = due;
  hungUp_ = true;
}

std::vector<OutItem> OutputQueue::TakeDue(Millis now) {
  std::vector<OutItem> due;
  while (!items_.empty() && items_.front().due <= now) {
    due.push_back(items_.front());
    items_.pop_front();
    if (due.back().byte == kHangupItem) break;
  }
  return due;
}

std::optional<Millis> OutputQueue::NextDue() const {
  if (items_.empty()) return std::nullopt;
  return items_.front().due;
}

}  // namespace q57sim
