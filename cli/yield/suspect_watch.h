// Where the line hurts: a socket that fails every unit put into it, told apart from an image or a
// line that fails every unit on every socket, and each slot's yield for the shift.
//
// It does no I/O and keeps no clock: whoever sees a run end feeds it (the slot, the result, the
// unit, when the run began and ended) and carries out the changes it answers, so every rule is
// tested from tables of runs.
//
// The rules:
//  - A slot is suspect when its last N units that ended with a verdict on the socket all failed
//    (N = suspectAfter; 0 turns the watch off) and a unit ended ok on another slot in the same
//    time: after the first of those N runs began and before the last of them ended. It is decided
//    when a failure ends, never later: an ok elsewhere that comes after the Nth failure counts
//    for the slot's next failure.
//  - Without such an ok (a single slot, or no ok anywhere in that time) it is the station's
//    verdict instead: every slot fails, check the image and the line. Said once; any ok ends it.
//  - The next ok on a suspect slot clears it. The station goes on writing into it.
//  - What is a verdict on the socket: ok, and failed with any code, a unit pulled during its run
//    (012) included, since a worn contact that drops the USB link looks just like a hand that
//    pulls. No answer (nothing identified itself to the run) and interrupted (the station's own
//    stop) say nothing of the socket: they are passed over, neither failures nor an ok.
//  - A slot renamed (its unit carries on under another name) takes its failures, its suspicion
//    and its last ok along; a slot it replaces goes, as a dropped one does. A dropped slot's
//    suspicion ends (kCleared, slotGone); its last ok still counts as another slot's.
//  - The yield is kept by the slot's name at the run's end, for the whole shift, and never moved
//    or dropped: it counts what the tally, the result log and the store count.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/runs/run_record.h"
#include "cli/runs/unit_counts.h"

namespace cli::yield {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

constexpr int kDefaultSuspectAfter = 3;
// The failed units a suspect slot names (its latest ones); the count goes on beyond.
constexpr std::size_t kUnitsNamed = 50;

// A run's end, as the watch needs it.
struct RunEnd {
  std::string slot;
  RunResult result = RunResult::kFailed;
  int failureCode = 0;  // 0: a failure without a code
  int unit = 0;         // the station's number for the unit
  std::string serial;   // the unit's serial number; empty when not known
  Time started{};
  Time ended{};
};

struct FailedUnit {
  int unit = 0;
  std::string serial;
  int code = 0;

  bool operator==(const FailedUnit&) const = default;
};

// A slot's units of the shift by result: what its tile and the metrics show.
struct SlotYield : UnitCounts {
  // ok / (ok + failed); none before the first unit that ended ok or failed.
  std::optional<double> Ratio() const;
  bool operator==(const SlotYield&) const = default;
};

// What the watch knows of a slot's socket.
struct SlotWatch {
  bool suspect = false;
  int failedInARow = 0;                 // since its last ok
  std::map<int, int> codesInARow;       // failure code -> units, since its last ok
  std::vector<FailedUnit> failedUnits;  // the latest kUnitsNamed of them, oldest first
  std::optional<Time> lastOk;           // when its last ok ended

  // Internal: when each of its last N failed runs began, oldest first.
  std::deque<Time> failureStarts;
};

struct WatchChange {
  enum class Kind {
    kSuspect,              // `slot` became suspect
    kStillSuspect,         // a suspect `slot` failed one more unit (its units and codes grew)
    kCleared,              // `slot` is suspect no more: an ok there, or the slot went (slotGone)
    kEverySlotFails,       // the station's verdict: check the image and the line
    kEverySlotFailsEnded,  // an ok ended it
  };
  Kind kind = Kind::kSuspect;
  std::string slot;  // empty for the station's verdicts
  bool slotGone = false;

  bool operator==(const WatchChange&) const = default;
};
using WatchChanges = std::vector<WatchChange>;

class SuspectWatch {
 public:
  explicit SuspectWatch(int suspectAfter = kDefaultSuspectAfter);

  int suspectAfter() const { return suspectAfter_; }

  WatchChanges RunEnded(const RunEnd& end);
  // The slot `from` carries on as `to`.
  WatchChanges Renamed(const std::string& from, const std::string& to);
  // The slot is no more.
  WatchChanges Dropped(const std::string& slot);

  // The slot's socket as watched; nullptr for a slot with no run ended yet.
  const SlotWatch* Find(const std::string& slot) const;
  bool Suspect(const std::string& slot) const;
  std::vector<std::string> SuspectSlots() const;
  bool everySlotFails() const { return everySlotFails_; }

  // The yield of the shift by slot name, and in all.
  const std::map<std::string, SlotYield>& Yields() const { return yields_; }
  const SlotYield* YieldOf(const std::string& slot) const;

 private:
  void Failed(SlotWatch& slot, const RunEnd& end, WatchChanges* changes);
  void Ok(SlotWatch& slot, const RunEnd& end, WatchChanges* changes);
  // An ok ended on a slot other than `slot` at `from` or after.
  bool OkElsewhere(const std::string& slot, Time from) const;

  int suspectAfter_;
  std::map<std::string, SlotWatch> slots_;
  std::map<std::string, SlotYield> yields_;
  // The last ok of each slot that has gone, as another slot's for any slot still here.
  std::optional<Time> goneOk_;
  bool everySlotFails_ = false;
};

}  // namespace cli::yield
