// What --station and --each know, as values: each happening is one event, handed to every sink
// (the screen, lines of text, --json, the result log; a page or a store are more of the same).
// A sink never calls back into the loop that made the event, and never blocks it.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/runs/run_outcome.h"
#include "cli/result_log/result_log.h"
#include "cli/station/tally.h"
#include "cli/runs/run_status.h"

namespace cli::events {

// Every slot's event names the slot (the folder entry or the port) and its label, if any.
struct SlotName {
  std::string slot;
  std::string label;
};

struct StationStarted {
  std::string folder;  // empty for fixed ports
  int ports = 0;       // fixed ports
  LogImage image;
  int recordsTotal = 0;
  std::string dashboard;  // --http: the page's URL; empty without
};
struct SlotAdded : SlotName {
  std::string port;
};
struct Plugged : SlotName {
  bool serialPort = true;
};
// The slot cannot be used for a reason the operator can mend (a permission, another station).
struct SlotUnavailable : SlotName {
  std::string reason;  // the log's English words: "permission denied", ...
  std::string detail;  // what to do or who holds it: "join the group dialout", "PID 1234"
};
// The slot carries on under another name (its entry renamed): the same unit.
struct SlotRenamed : SlotName {
  std::string from;
};
// The slot is no more: its name was only passing through.
struct SlotDropped : SlotName {};
// The slot can be used again (its port opened).
struct SlotAvailable : SlotName {};
// A second name of a device another slot holds: never probed.
struct SlotAlias : SlotName {
  std::string of;
};
struct Arrived : SlotName {
  std::string ident;
  std::string info;
};
struct Started : SlotName {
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
struct Progress : SlotName {
  int unit = 0;
  std::string runId;
  int percent = 0;
  bool newPercent = true;  // false: the same percent, another step
  Status status;
};
// The run's outcome as it stands (the log line's fields: one encoder).
struct Ended : SlotName {
  int unit = 0;
  RunOutcome outcome;
  bool logged = false;    // its log line is written already (by its worker)
  bool unitGone = false;  // the unit was taken out already: nothing to ask of the operator
  std::string logError;   // why its worker could not write its log line
  bool stored = false;    // recorded in the store already (by its worker)
};
struct Removed : SlotName {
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
struct Stopping {
  std::string reason;  // "signal", "folder-removed"
  int signalNumber = 0;
};
struct Stopped {
  std::string reason;
  int signalNumber = 0;
  int exitCode = 0;
  station::Tally tally;
  double seconds = 0;
};

using Event =
    std::variant<StationStarted, SlotAdded, SlotRenamed, SlotDropped, Plugged, SlotUnavailable,
                 SlotAvailable, SlotAlias, Arrived, Started, Progress, Ended, Removed, LogLineLost,
                 OutputDropped, Stopping, Stopped, RecordLost, LineStore, Recording>;

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Take(const Event& event) = 0;
};

// Hands every event to every sink, in order.
class Fanout {
 public:
  void Add(Sink* sink) { sinks_.push_back(sink); }
  void Emit(const Event& event) {
    for (Sink* sink : sinks_) sink->Take(event);
  }

 private:
  std::vector<Sink*> sinks_;
};

}  // namespace cli::events
