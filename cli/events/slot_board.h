// Every slot as the events tell it: what a screen or a page shows, built from the events alone,
// so that whatever watches the station sees the same thing (and a page that connects late gets
// it as a snapshot). Each slot's state is the one its last event carries, as the station decided
// it; the board keeps what the events tell besides (the unit's answers, the run's progress, the
// last run, the yield, a suspect socket). Also the shift's tally.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/events/events.h"

namespace cli::events {

struct BoardSlot {
  std::string slot;
  std::string label;
  std::string port;
  SlotState state;  // as the station decided it, from the slot's last event
  int unit = 0;
  std::string runId;
  Status status;
  int percent = -1;
  std::string ident;
  std::string info;
  bool hasLast = false;
  RunRecord last;      // the last run's outcome
  std::string reason;  // unavailable: the log's words; alias: the slot it is a name of
  std::string detail;
  long changed = 0;      // grows with every change of any slot: the highest changed last
  bool suspect = false;  // its socket is suspect (SlotSuspect), until it is cleared
  SlotSuspect suspicion;
  yield::SlotYield yield;  // the units of the shift that ended under its name
};

class SlotBoard : public Sink {
 public:
  void Take(const Event& event) override;

  // In the order they are shown: the labels file's, else natural (views/slot_order.h).
  const std::vector<BoardSlot>& Slots() const { return slots_; }
  const StationStarted& station() const { return station_; }
  const views::Tally& tally() const { return tally_; }
  bool stopping() const { return stopping_; }
  // Whether the station takes new units, and why not (the last Recording).
  const Recording& recording() const { return recording_; }
  bool FixedPorts() const { return station_.folder.empty(); }
  // Every slot fails: the image or the line (EverySlotFails, until an ok ends it).
  bool everySlotFails() const { return everySlotFails_; }

 private:
  BoardSlot* Find(const std::string& slot);
  BoardSlot& Touch(BoardSlot& slot);
  // In the order they are shown (views/slot_order.h).
  void Order();

  StationStarted station_;
  std::vector<BoardSlot> slots_;
  views::Tally tally_;
  bool stopping_ = false;
  Recording recording_;
  long changes_ = 0;
  bool everySlotFails_ = false;
  // The yield by the slot's name at each run's end, for the shift, as the suspect watch keeps it.
  std::map<std::string, yield::SlotYield> yields_;
};

// The slot's state as one word, the same for every watcher (StateWord of its SlotState).
inline const char* StateWord(const BoardSlot& slot) {
  return StateWord(slot.state);
}

}  // namespace cli::events
