// A slot's state as the station decided it, as a value the station's events carry.
#pragma once

#include "cli/runs/run_record.h"

namespace cli::events {

// What a slot is doing, as the station decided it.
enum class SlotPhase {
  kEmpty,        // folder: no entry
  kNotAPort,     // the entry is no serial port; never opened
  kWaiting,      // waiting for a unit to answer
  kUnavailable,  // cannot be used (permission, another station); see the event that said why
  kAlias,        // a second name of a device another slot holds
  kRunning,      // a unit arrived and is being written
  kEnded,        // the run has ended; the unit has to go
};

// A slot's state after an event, as the station decided it. Every event the station makes of a
// slot carries it, so that whatever shows the slots takes it from there and never works it out
// again from the order of the events.
struct SlotState {
  SlotPhase phase = SlotPhase::kWaiting;
  bool pulled = false;   // kRunning: its unit was removed during the run, which is ending
  bool writing = false;  // kRunning: past identifying, the image is being written
  RunResult result = RunResult::kOk;  // kEnded: how the run ended

  bool operator==(const SlotState&) const = default;
};

// The state as one word, the same for every watcher: "waiting", "identifying", "writing", "ok",
// "failed", "no-device", "interrupted", "not-a-port", "empty", "unavailable", "alias".
const char* StateWord(const SlotState& state);

}  // namespace cli::events
