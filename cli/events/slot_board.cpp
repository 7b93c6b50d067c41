#include "cli/events/slot_board.h"

#include <algorithm>
#include <type_traits>

#include "run/run_activity.h"

namespace cli::events {

BoardSlot* SlotBoard::Find(const std::string& slot) {
  for (BoardSlot& entry : slots_) {
    if (entry.slot == slot) return &entry;
  }
  return nullptr;
}

BoardSlot& SlotBoard::Touch(BoardSlot& slot) {
  slot.changed = ++changes_;
  return slot;
}

void SlotBoard::Take(const Event& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, StationStarted>) {
          station_ = e;
        } else if constexpr (std::is_same_v<T, SlotAdded>) {
          if (Find(e.slot) != nullptr) return;
          BoardSlot slot;
          slot.slot = e.slot;
          slot.label = e.label;
          slot.port = e.port;
          slot.state = FixedPorts() ? BoardState::kWaiting : BoardState::kEmpty;
          slot.present = FixedPorts();
          slots_.push_back(slot);
          Touch(slots_.back());
        } else if constexpr (std::is_same_v<T, SlotRenamed>) {
          slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                      [&](const BoardSlot& s) { return s.slot == e.slot; }),
                       slots_.end());
          BoardSlot* slot = Find(e.from);
          if (slot == nullptr) return;
          slot->slot = e.slot;
          slot->label = e.label;
          Touch(*slot);
        } else if constexpr (std::is_same_v<T, SlotDropped>) {
          slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                      [&](const BoardSlot& s) { return s.slot == e.slot; }),
                       slots_.end());
        } else if constexpr (std::is_same_v<T, Stopping>) {
          stopping_ = true;
          for (BoardSlot& slot : slots_) {
            if (slot.state == BoardState::kRunning) Touch(slot);
          }
        } else if constexpr (std::is_same_v<T, LineStore>) {
          tally_.lineWaiting = e.waiting;
          tally_.lineSetAside = e.setAside;
        } else if constexpr (std::is_same_v<T, Recording>) {
          recording_ = e;
          tally_.storeWaiting = e.storeWaiting;
          tally_.logWaiting = e.logWaiting;
        } else if constexpr (std::is_same_v<T, Stopped> || std::is_same_v<T, OutputDropped>) {
        } else {
          BoardSlot* slot = Find(e.slot);
          if (slot == nullptr) return;
          Touch(*slot);
          if constexpr (std::is_same_v<T, Plugged>) {
            slot->present = true;
            if (slot->state == BoardState::kRunning) return;  // the pulled unit's run still ends
            slot->state = e.serialPort ? BoardState::kWaiting : BoardState::kNotAPort;
          } else if constexpr (std::is_same_v<T, SlotUnavailable>) {
            slot->state = BoardState::kUnavailable;
            slot->reason = e.reason;
            slot->detail = e.detail;
          } else if constexpr (std::is_same_v<T, SlotAvailable>) {
            if (slot->state == BoardState::kUnavailable) {
              slot->state =
                  FixedPorts() || slot->present ? BoardState::kWaiting : BoardState::kEmpty;
            }
          } else if constexpr (std::is_same_v<T, SlotAlias>) {
            slot->state = BoardState::kAlias;
            slot->reason = e.of;
          } else if constexpr (std::is_same_v<T, Arrived>) {
            slot->ident = e.ident;
            slot->info = e.info;
          } else if constexpr (std::is_same_v<T, Started>) {
            slot->state = BoardState::kRunning;
            slot->pulled = false;
            slot->unit = e.unit;
            slot->runId = e.runId;
            slot->status = Status{};
            slot->status.percent = "***%";
            slot->percent = -1;
          } else if constexpr (std::is_same_v<T, Progress>) {
            slot->status = e.status;
            slot->percent = e.percent;
          } else if constexpr (std::is_same_v<T, Ended>) {
            tally_.Count(e.outcome);
            slot->hasLast = true;
            slot->last = e.outcome;
            if (!e.outcome.info.empty()) slot->info = e.outcome.info;
            if (slot->pulled) {
              slot->pulled = false;
              slot->state = !slot->present ? BoardState::kEmpty : BoardState::kWaiting;
            } else {
              slot->state = BoardState::kEnded;
            }
          } else if constexpr (std::is_same_v<T, Removed>) {
            if (!FixedPorts()) slot->present = false;
            if (e.duringRun) {
              slot->pulled = true;
            } else if (slot->state != BoardState::kRunning) {
              slot->state = FixedPorts() ? BoardState::kWaiting : BoardState::kEmpty;
            }
          }
        }
      },
      event);
}

const char* StateWord(const BoardSlot& slot) {
  switch (slot.state) {
    case BoardState::kEmpty:
      return "empty";
    case BoardState::kNotAPort:
      return "not-a-port";
    case BoardState::kWaiting:
      return "waiting";
    case BoardState::kUnavailable:
      return "unavailable";
    case BoardState::kAlias:
      return "alias";
    case BoardState::kRunning:
      return slot.status.step >= ACTIVITY_DOWNLOAD_MODE ? "writing" : "identifying";
    case BoardState::kEnded:
      return ResultName(slot.last.result);
  }
  return "waiting";
}

}  // namespace cli::events
