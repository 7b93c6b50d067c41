// Every slot as the events tell it: what a screen or a page shows, built from the events alone,
// so that whatever watches the station sees the same thing (and a page that connects late gets
// it as a snapshot). Also the shift's tally.
#pragma once

#include <string>
#include <vector>

#include "cli/events/events.h"

namespace cli::events {

enum class BoardState {
  kEmpty,        // folder: no entry
  kNotAPort,     // the entry is no serial port; never opened
  kWaiting,      // waiting for a unit to answer
  kUnavailable,  // cannot be used (permission, another station); see reason
  kAlias,        // a second name of a device another slot holds
  kRunning,      // a unit arrived and is being written
  kEnded,        // the run has ended; the unit has to go
};

struct BoardSlot {
  std::string slot;
  std::string label;
  std::string port;
  BoardState state = BoardState::kWaiting;
  bool present = false;  // folder: the entry is there
  bool pulled = false;   // the unit was removed during its run, which is ending
  int unit = 0;
  std::string runId;
  Status status;
  int percent = -1;
  std::string ident;
  std::string info;
  bool hasLast = false;
  RunOutcome last;     // the last run's outcome
  std::string reason;  // kUnavailable: the log's words; kAlias: the slot it is a name of
  std::string detail;
  long changed = 0;  // grows with every change of any slot: the highest changed last
};

class SlotBoard : public Sink {
 public:
  void Take(const Event& event) override;

  const std::vector<BoardSlot>& Slots() const { return slots_; }
  const StationStarted& station() const { return station_; }
  const station::Tally& tally() const { return tally_; }
  bool stopping() const { return stopping_; }
  // Whether the station takes new units, and why not (the last Recording).
  const Recording& recording() const { return recording_; }
  bool FixedPorts() const { return station_.folder.empty(); }

 private:
  BoardSlot* Find(const std::string& slot);
  BoardSlot& Touch(BoardSlot& slot);

  StationStarted station_;
  std::vector<BoardSlot> slots_;
  station::Tally tally_;
  bool stopping_ = false;
  Recording recording_;
  long changes_ = 0;
};

// The slot's state as one word, the same for every watcher: "waiting", "identifying", "writing",
// "ok", "failed", "no-device", "interrupted", "not-a-port", "empty", "unavailable", "alias".
const char* StateWord(const BoardSlot& slot);

}  // namespace cli::events
