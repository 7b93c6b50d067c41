/*
 * Counts each ended run in its slot's yield, then lets an ok reset that slot's streak or a failure
 * lengthen it; other results leave the watch as it was. A streak at the limit is judged by when
 * other slots last ended ok: either this slot turns suspect or the station's verdict is raised.
 * Renaming and dropping touch the watch, never the yields. Changes are returned for the caller to
 * carry out.
 */
#include "cli/yield/suspect_watch.h"

#include <algorithm>

namespace cli::yield {

std::optional<double> SlotYield::Ratio() const {
  const int judged = ok + Failed();
  // Avoids dividing by zero; 3 ok and 1 failed give 0.75.
  if (judged == 0) return std::nullopt;
  return static_cast<double>(ok) / judged;
}

// A negative limit becomes 0, which turns the watch off.
SuspectWatch::SuspectWatch(int suspectAfter) : suspectAfter_(std::max(0, suspectAfter)) {}

WatchChanges SuspectWatch::RunEnded(const RunEnd& end) {
  WatchChanges changes;
  yields_[end.slot].Count(end.result, end.failureCode);
  if (end.result == RunResult::kOk) Ok(slots_[end.slot], end, &changes);
  if (end.result == RunResult::kFailed) Failed(slots_[end.slot], end, &changes);
  return changes;
}

void SuspectWatch::Ok(SlotWatch& slot, const RunEnd& end, WatchChanges* changes) {
  // The maximum keeps the latest time even if ends are fed out of order.
  slot.lastOk = slot.lastOk ? std::max(*slot.lastOk, end.ended) : end.ended;
  slot.failedInARow = 0;
  slot.codesInARow.clear();
  slot.failedUnits.clear();
  slot.failureStarts.clear();
  if (slot.suspect) {
    slot.suspect = false;
    changes->push_back({WatchChange::Kind::kCleared, end.slot, false});
  }
  if (everySlotFails_) {
    everySlotFails_ = false;
    changes->push_back({WatchChange::Kind::kEverySlotFailsEnded, {}, false});
  }
}

void SuspectWatch::Failed(SlotWatch& slot, const RunEnd& end, WatchChanges* changes) {
  ++slot.failedInARow;
  ++slot.codesInARow[end.failureCode];
  slot.failedUnits.push_back({end.unit, end.serial, end.failureCode});
  if (slot.failedUnits.size() > kUnitsNamed) slot.failedUnits.erase(slot.failedUnits.begin());
  // With the watch off, the streak, codes and units above are still kept, but no change is
  // reported.
  if (suspectAfter_ == 0) return;
  slot.failureStarts.push_back(end.started);
  // Keeps the last N starts, so the front is where the judged streak began. With N = 3 and starts
  // at 10, 20, 30 and 40, the front is 20: an ok elsewhere at 15 no longer counts, one at 25 does.
  while (slot.failureStarts.size() > static_cast<std::size_t>(suspectAfter_)) {
    slot.failureStarts.pop_front();
  }
  if (slot.suspect) {
    changes->push_back({WatchChange::Kind::kStillSuspect, end.slot, false});
    return;
  }
  if (slot.failedInARow < suspectAfter_) return;
  // Asked again at each failure past the limit, so a slot not suspect at its Nth failure can
  // become so later.
  if (OkElsewhere(end.slot, slot.failureStarts.front())) {
    slot.suspect = true;
    changes->push_back({WatchChange::Kind::kSuspect, end.slot, false});
  } else if (!everySlotFails_) {
    everySlotFails_ = true;
    changes->push_back({WatchChange::Kind::kEverySlotFails, {}, false});
  }
}

bool SuspectWatch::OkElsewhere(const std::string& slot, Time from) const {
  if (goneOk_ && *goneOk_ >= from) return true;
  for (const auto& [name, other] : slots_) {
    if (name != slot && other.lastOk && *other.lastOk >= from) return true;
  }
  return false;
}

WatchChanges SuspectWatch::Renamed(const std::string& from, const std::string& to) {
  if (from == to) return {};
  // `to` is dropped even when `from` is not being watched.
  WatchChanges changes = Dropped(to);
  const auto moving = slots_.find(from);
  if (moving == slots_.end()) return changes;
  SlotWatch watch = std::move(moving->second);
  slots_.erase(moving);
  slots_[to] = std::move(watch);
  return changes;
}

WatchChanges SuspectWatch::Dropped(const std::string& slot) {
  WatchChanges changes;
  const auto gone = slots_.find(slot);
  if (gone == slots_.end()) return changes;
  if (gone->second.lastOk) {
    // One time is enough for all gone slots, since OkElsewhere only asks whether the latest is
    // recent enough.
    goneOk_ = goneOk_ ? std::max(*goneOk_, *gone->second.lastOk) : *gone->second.lastOk;
  }
  if (gone->second.suspect) changes.push_back({WatchChange::Kind::kCleared, slot, true});
  slots_.erase(gone);
  return changes;
}

// The pointer holds until this slot is renamed, replaced or dropped; adding other slots does not
// move map entries.
const SlotWatch* SuspectWatch::Find(const std::string& slot) const {
  const auto found = slots_.find(slot);
  return found == slots_.end() ? nullptr : &found->second;
}

bool SuspectWatch::Suspect(const std::string& slot) const {
  const SlotWatch* watch = Find(slot);
  return watch != nullptr && watch->suspect;
}

std::vector<std::string> SuspectWatch::SuspectSlots() const {
  std::vector<std::string> suspects;
  for (const auto& [name, slot] : slots_) {
    if (slot.suspect) suspects.push_back(name);
  }
  return suspects;
}

const SlotYield* SuspectWatch::YieldOf(const std::string& slot) const {
  const auto found = yields_.find(slot);
  return found == yields_.end() ? nullptr : &found->second;
}

}  // namespace cli::yield
