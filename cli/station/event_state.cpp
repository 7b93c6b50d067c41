#include "cli/station/event_state.h"

#include "run/run_activity.h"

namespace cli::station {

events::SlotState EventState(const Slot& slot, const SlotFacts& facts) {
  events::SlotState state;
  // A run goes on, however its entry changed meanwhile (pulled, plugged again, made a second
  // name): what the operator waits for is its end.
  if (slot.state() == SlotState::kRunning) {
    state.phase = events::SlotPhase::kRunning;
    state.pulled = slot.pulled();
    state.writing = facts.step >= ACTIVITY_DOWNLOAD_MODE;
    return state;
  }
  if (facts.alias) {
    state.phase = events::SlotPhase::kAlias;
    return state;
  }
  // Only a slot that probes its port can find it unusable: one whose entry has gone since is
  // empty, whatever the last probe found.
  const bool probes = slot.state() == SlotState::kWaiting || slot.state() == SlotState::kRemoveUnit;
  if (facts.unavailable && probes) {
    state.phase = events::SlotPhase::kUnavailable;
    return state;
  }
  switch (slot.state()) {
    case SlotState::kEmpty:
      state.phase = events::SlotPhase::kEmpty;
      break;
    case SlotState::kNotAPort:
      state.phase = events::SlotPhase::kNotAPort;
      break;
    case SlotState::kWaiting:
      state.phase = events::SlotPhase::kWaiting;
      break;
    case SlotState::kRunning:
      break;
    case SlotState::kRemoveUnit:
      state.phase = events::SlotPhase::kEnded;
      state.result = facts.lastResult;
      break;
  }
  return state;
}

}  // namespace cli::station
