// The state every event of a slot carries, decided here once from the slot's rules (Slot) and
// what the station knows of it besides: whether its port can be used, whether its entry is a
// second name of another slot's unit, how far the run has got and how the last one ended.
#pragma once

#include <string>

#include "cli/events/slot_state.h"
#include "cli/runs/run_record.h"
#include "cli/station/slot.h"

namespace cli::station {

struct SlotFacts {
  bool unavailable = false;  // its port cannot be used now, for a reason the operator can mend
  bool alias = false;        // its entry is a second name of the device another slot holds
  int step = -1;             // the run's last step (run/run_activity.h), -1 before any
  RunResult lastResult = RunResult::kOk;  // the last run's, once one has ended
};

events::SlotState EventState(const Slot& slot, const SlotFacts& facts);

}  // namespace cli::station
