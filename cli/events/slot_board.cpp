/*
 * Folds the stream of events into a list of slots and a few station-wide values. Take picks a
 * branch by the event's type at compile time: station events set members, events that add, rename
 * or drop a slot reshape the list, and the rest find their slot and update it. Touch numbers each
 * change, and Order sorts again after a name is added or changed.
 */
#include "cli/events/slot_board.h"

#include <algorithm>
#include <type_traits>

#include "cli/views/slot_order.h"

namespace cli::events {

// The pointer goes into the vector: adding, erasing or sorting slots can make it dangle or refer
// to another slot.
BoardSlot* SlotBoard::Find(const std::string& slot) {
  for (BoardSlot& entry : slots_) {
    if (entry.slot == slot) return &entry;
  }
  return nullptr;
}

// Uses the labels order from StationStarted, which does not sort by itself, so that event has to
// come before the slots.
void SlotBoard::Order() {
  std::stable_sort(slots_.begin(), slots_.end(), [this](const BoardSlot& a, const BoardSlot& b) {
    return views::SlotBefore(a.slot, b.slot, station_.labelled);
  });
}

// One counter serves all slots: if A changes, then B, then A again, A holds 3 and B holds 2.
BoardSlot& SlotBoard::Touch(BoardSlot& slot) {
  slot.changed = ++changes_;
  return slot;
}

namespace {

// A new unit's run: nothing of the last one's progress is shown.
void NewRun(BoardSlot& slot) {
  slot.unit = 0;
  slot.runId.clear();
  slot.status = Status{};
  slot.status.percent = "***%";
  slot.percent = -1;
}

}  // namespace

void SlotBoard::Take(const Event& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, StationStarted>) {
          station_ = e;
        } else if constexpr (std::is_same_v<T, SlotAdded>) {
          // A second SlotAdded for a known name is ignored whole, its state included.
          if (Find(e.slot) != nullptr) return;
          BoardSlot slot;
          slot.slot = e.slot;
          slot.label = e.label;
          slot.port = e.port;
          slot.state = e.state;
          // The yield is kept by name and survives a drop, so a slot that returns gets its earlier
          // counts back.
          slot.yield = yields_[e.slot];
          Touch(slot);
          slots_.push_back(slot);
          Order();
        } else if constexpr (std::is_same_v<T, SlotRenamed>) {
          // Removes an entry already under the new name, so names stay unique. This comes before
          // Find because erasing shifts the elements a pointer refers to.
          slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                      [&](const BoardSlot& s) { return s.slot == e.slot; }),
                       slots_.end());
          BoardSlot* slot = Find(e.from);
          if (slot == nullptr) return;
          slot->slot = e.slot;
          slot->label = e.label;
          slot->state = e.state;
          // Yield stays with the name: a slot with 5 units under A, renamed to an unused B, starts
          // at none.
          slot->yield = yields_[e.slot];
          Touch(*slot);
          Order();
        } else if constexpr (std::is_same_v<T, SlotDropped>) {
          slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                      [&](const BoardSlot& s) { return s.slot == e.slot; }),
                       slots_.end());
        } else if constexpr (std::is_same_v<T, Stopping>) {
          stopping_ = true;
          // Alters nothing but the change number of the running slots, so a watcher comparing
          // numbers notices them.
          for (BoardSlot& slot : slots_) {
            if (slot.state.phase == SlotPhase::kRunning) Touch(slot);
          }
        } else if constexpr (std::is_same_v<T, LineStore>) {
          tally_.lineWaiting = e.waiting;
          tally_.lineSetAside = e.setAside;
        } else if constexpr (std::is_same_v<T, Recording>) {
          recording_ = e;
          tally_.storeWaiting = e.storeWaiting;
          tally_.logWaiting = e.logWaiting;
        } else if constexpr (std::is_same_v<T, EverySlotFails>) {
          everySlotFails_ = true;
        } else if constexpr (std::is_same_v<T, EverySlotFailsEnded>) {
          everySlotFails_ = false;
        } else if constexpr (std::is_same_v<T, Stopped> || std::is_same_v<T, OutputDropped>) {
        } else {
          // Only events that name a slot get here; one for an unknown slot changes nothing, not
          // even the tally.
          BoardSlot* slot = Find(e.slot);
          if (slot == nullptr) return;
          Touch(*slot);
          // Events that are a bare SlotName, such as SlotSuspect, carry no state and leave the
          // slot's as it was.
          if constexpr (std::is_base_of_v<SlotEvent, T>) slot->state = e.state;
          if constexpr (std::is_same_v<T, SlotUnavailable>) {
            slot->reason = e.reason;
            slot->detail = e.detail;
          } else if constexpr (std::is_same_v<T, SlotAlias>) {
            slot->reason = e.of;
          } else if constexpr (std::is_same_v<T, Arrived>) {
            slot->ident = e.ident;
            slot->info = e.info;
            NewRun(*slot);
          } else if constexpr (std::is_same_v<T, Started>) {
            // Has to come before the unit and run id are set, since it clears both.
            NewRun(*slot);
            slot->unit = e.unit;
            slot->runId = e.runId;
          } else if constexpr (std::is_same_v<T, Progress>) {
            slot->status = e.status;
            slot->percent = e.percent;
          } else if constexpr (std::is_same_v<T, Ended>) {
            tally_.Count(e.outcome);
            yields_[e.slot].Count(e.outcome.result, e.outcome.failureCode);
            // Copied after counting, so the slot's yield includes this run.
            slot->yield = yields_[e.slot];
            slot->hasLast = true;
            slot->last = e.outcome;
            // An outcome without info keeps what Arrived told.
            if (!e.outcome.info.empty()) slot->info = e.outcome.info;
          } else if constexpr (std::is_same_v<T, SlotSuspect>) {
            slot->suspect = true;
            slot->suspicion = e;
          } else if constexpr (std::is_same_v<T, SlotCleared>) {
            slot->suspect = false;
            slot->suspicion = SlotSuspect{};
          }
        }
      },
      event);
}

}  // namespace cli::events
