// Bytes on their way to the host, each with the time it is due. It keeps the device's pacing
// (a delay before a reply or packet, a gap between two bytes, never overtaking what is queued)
// and what is lost: everything queued when the host goes, everything after a hang-up.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace q57sim {

using Millis = std::int64_t;

// Output item: a byte, or the hang-up.
struct OutItem {
  Millis due;
  int byte;  // 0..255, or kHangupItem
};
constexpr int kHangupItem = -1;

class OutputQueue {
 public:
  explicit OutputQueue(Millis byteGapMs) : byteGapMs_(byteGapMs) {}

  // Queues `bytes`: the first due at `now + delay` or one byte gap after the last byte queued,
  // whichever is later; each next one a byte gap after it. Nothing is queued after a hang-up.
  void Push(const std::string& bytes, Millis now, Millis delay);
  // The line drops once what is queued has gone, and not before `now + delay`.
  void PushHangup(Millis now, Millis delay);
  // The host has gone (closed the port, or the device lost power): unsent bytes are lost. The
  // pacing goes on from the last byte queued.
  void Drop() { items_.clear(); }

  // Items due by `now`, in order; a hang-up item ends the list.
  std::vector<OutItem> TakeDue(Millis now);
  std::optional<Millis> NextDue() const;
  bool Pending() const { return !items_.empty(); }
  bool HungUp() const { return hungUp_; }
  // Due time of the last item queued; -1 before the first.
  Millis LastDue() const { return lastDue_; }

 private:
  Millis byteGapMs_;
  std::deque<OutItem> items_;
  Millis lastDue_ = -1;
  bool hungUp_ = false;
};

}  // namespace q57sim
