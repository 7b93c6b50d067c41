/*
 * Maps a slot's phase to its word; a running slot also depends on writing, an ended one on its
 * result.
 */
#include "cli/events/slot_state.h"

namespace cli::events {

const char* StateWord(const SlotState& state) {
  switch (state.phase) {
    case SlotPhase::kEmpty:
      return "empty";
    case SlotPhase::kNotAPort:
      return "not-a-port";
    case SlotPhase::kWaiting:
      return "waiting";
    case SlotPhase::kUnavailable:
      return "unavailable";
    case SlotPhase::kAlias:
      return "alias";
    case SlotPhase::kRunning:
      return state.writing ? "writing" : "identifying";
    case SlotPhase::kEnded:
      return ResultName(state.result);
  }
  // Reached only by a value outside the enum.
  return "waiting";
}

}  // namespace cli::events
