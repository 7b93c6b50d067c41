// What --station and --each know, as values: each happening is one event, handed to every sink
// (the screen, lines of text, --json, the result log; a page or a store are more of the same).
// A sink never calls back into the loop that made the event, and never blocks it; what it emits
// in turn is handed out after the event it takes (Fanout).
#pragma once

#include <deque>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "cli/events/slot_state.h"
#include "cli/runs/run_record.h"
#include "cli/result_log/result_log.h"
#include "cli/views/tally.h"
#include "cli/runs/run_status.h"
#include "cli/yield/suspect_watch.h"

namespace cli::events {

// Every slot's event names the slot (the folder entry or the port) and its label, if any.
struct SlotName {
  std::string slot;
  std::string label;
};

// An event the station makes of a slot: its name and its state after the event.
struct SlotEvent : SlotName {
  SlotState state;
};

struct StationStarted {
  std::string folder;     // empty for fixed ports
  int ports = 0;          // fixed ports
  RecordContext context;  // what every record of its runs carries (the image written)
  int recordsTotal = 0;
  std::string dashboard;              // --http: the page's URL; empty without
  std::vector<std::string> labelled;  // --labels: its slots, in its order
};
struct SlotAdded : SlotEvent {
  std::string port;
};
struct Plugged : SlotEvent {
  bool serialPort = true;
};
// The slot cannot be used for a reason the operator can mend (a permission, another station).
struct SlotUnavailable : SlotEvent {
  std::string reason;  // the log's English words: "permission denied", ...
  std::string detail;  // what to do or who holds it: "join the group dialout", "PID 1234"
};
// The slot carries on under another name (its entry renamed): the same unit.
struct SlotRenamed : SlotEvent {
  std::string from;
};
// The slot is no more: its name was only passing through.
struct SlotDropped : SlotName {};
// The slot can be used again (its port opened).
struct SlotAvailable : SlotEvent {};
// A second name of a device another slot holds: never probed.
struct SlotAlias : SlotEvent {
  std::string of;
};
struct Arrived : SlotEvent {
  std::string ident;
  std::string info;
};
struct Started : SlotEvent {
  int unit = 0;
  std::string runId;
  std::string port;
  // Not in the JSON event (its own time is the run's start): what the store's row of the start
  // carries.
  std::string startedAt;  // ISO 8601
  std::string ident;      // the probe's answers
  std::string info;
};
// The run reached another whole percent or another step.
struct Progress : SlotEvent {
  int unit = 0;
  std::string runId;
  int percent = 0;
  bool newPercent = true;  // false: the same percent, another step
  Status status;
};
// The run's outcome as it stands (the log line's fields: one encoder).
struct Ended : SlotEvent {
  int unit = 0;
  RunRecord outcome;
  bool logged = false;    // its log line is written already (by its worker)
  bool unitGone = false;  // the unit was taken out already: nothing to ask of the operator
  std::string logError;   // why its worker could not write its log line
  bool stored = false;    // recorded in the store already (by its worker)
};
struct Removed : SlotEvent {
  bool duringRun = false;
};
// A result log line that could not be written: a file's waits in the station and is written once
// the log takes it again (Recording tells how many wait).
struct LogLineLost : SlotName {
  std::string runId;
  std::string path;
  std::string reason;
};
// A run that could not be recorded in the store (a full disk, a lock held): it waits in the station
// and is recorded once the store takes it again (Recording tells how many wait).
struct RecordLost : SlotName {
  std::string runId;
  std::string path;
  std::string reason;
};
// The event of the run `ended` that `path` (the log, the store) could not take, and why: a
// LogLineLost or a RecordLost.
template <typename Lost>
Lost LostRun(const Ended& ended, const std::string& path, const std::string& reason) {
  Lost lost;
  lost.slot = ended.slot;
  lost.label = ended.label;
  lost.runId = ended.outcome.runId;
  lost.path = path;
  lost.reason = reason;
  return lost;
}

// What waits for the line's store (the outbox), and why, when it cannot be written.
struct LineStore {
  long waiting = 0;
  std::string reason;  // empty while the line takes the runs
  long setAside = 0;   // runs the line refused for their content, set aside in the store
};
// Whether the station takes new units: not while neither the log nor the store can record a run.
// Told whenever any of it changes.
struct Recording {
  bool takingUnits = true;
  std::string reason;     // while not: why the log and the store cannot take the runs
  long storeWaiting = 0;  // runs the store could not take yet, kept in the station
  long logWaiting = 0;    // lines the log could not take yet, kept in the station
};
// Output that was dropped because its reader did not keep up (told once it reads again).
struct OutputDropped {
  std::string what;  // "stdout", the log's path
  long count = 0;    // lines or events
};
// The slot's last units all failed while other slots wrote units ok: its socket, not its units,
// is the likely fault (cli/yield/). Told again as it fails more units.
struct SlotSuspect : SlotName {
  int failedInARow = 0;
  std::map<int, int> codes;              // failure code -> units, since its last ok
  std::vector<yield::FailedUnit> units;  // the latest of them, oldest first
};
// The slot is suspect no more: an ok there, or the slot has gone.
struct SlotCleared : SlotName {
  bool slotGone = false;
};
// Every slot fails (no ok anywhere meanwhile): the image or the line, not a socket.
struct EverySlotFails {};
// An ok ended it.
struct EverySlotFailsEnded {};

struct Stopping {
  std::string reason;  // "signal", "folder-removed"
  int signalNumber = 0;
};
struct Stopped {
  std::string reason;
  int signalNumber = 0;
  int exitCode = 0;
  views::Tally tally;
  double seconds = 0;
};

using Event =
    std::variant<StationStarted, SlotAdded, SlotRenamed, SlotDropped, Plugged, SlotUnavailable,
                 SlotAvailable, SlotAlias, Arrived, Started, Progress, Ended, Removed, LogLineLost,
                 OutputDropped, Stopping, Stopped, RecordLost, LineStore, Recording, SlotSuspect,
                 SlotCleared, EverySlotFails, EverySlotFailsEnded>;

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Take(const Event& event) = 0;
};

// Hands every event to every sink, in order. An event emitted while one is being handed out (a
// sink's follow-up: a line that could not be written) waits until that one has reached every
// sink, so every sink sees a cause before what it caused.
class Fanout {
 public:
  void Add(Sink* sink) { sinks_.push_back(sink); }
  void Emit(const Event& event) {
    if (handing_) {
      followUps_.push_back(event);
      return;
    }
    handing_ = true;
    HandOut(event);
    while (!followUps_.empty()) {
      const Event next = std::move(followUps_.front());
      followUps_.pop_front();
      HandOut(next);
    }
    handing_ = false;
  }

 private:
  void HandOut(const Event& event) {
    for (Sink* sink : sinks_) sink->Take(event);
  }

  std::vector<Sink*> sinks_;
  std::deque<Event> followUps_;
  bool handing_ = false;
};

}  // namespace cli::events
