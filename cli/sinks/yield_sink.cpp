/*
 * Feeds each run's end, rename and drop to the suspect watch and emits what it answers before Take
 * returns. Beside the watch it keeps each slot's label and the start of its current run, both
 * found by slot name, so they must follow a rename as the watch does. The events emitted here
 * match no branch of Take, so getting them back through the fanout starts no loop.
 */
#include "cli/sinks/yield_sink.h"

#include <chrono>

namespace cli::yield {

YieldSink::YieldSink(int suspectAfter, std::function<void(const events::Event&)> emit)
    : watch_(suspectAfter), emit_(std::move(emit)) {}

void YieldSink::Take(const events::Event& event) {
  if (const auto* added = std::get_if<events::SlotAdded>(&event)) {
    labels_[added->slot] = added->label;
  } else if (const auto* started = std::get_if<events::Started>(&event)) {
    labels_[started->slot] = started->label;
    started_[started->slot] = Clock::now();
  } else if (const auto* renamed = std::get_if<events::SlotRenamed>(&event)) {
    labels_[renamed->slot] = renamed->label;
    // A run under way moves to the new name with its slot; otherwise its end would find no start.
    if (const auto run = started_.find(renamed->from); run != started_.end()) {
      started_[renamed->slot] = run->second;
      started_.erase(renamed->from);
    }
    Carry(watch_.Renamed(renamed->from, renamed->slot));
  } else if (const auto* dropped = std::get_if<events::SlotDropped>(&event)) {
    // The watch goes first: a SlotCleared it answers with still takes its label from the entry
    // erased next.
    Carry(watch_.Dropped(dropped->slot));
    labels_.erase(dropped->slot);
    started_.erase(dropped->slot);
  } else if (const auto* ended = std::get_if<events::Ended>(&event)) {
    labels_[ended->slot] = ended->label;
    RunEnd end;
    end.slot = ended->slot;
    end.result = ended->outcome.result;
    end.failureCode = ended->outcome.failureCode;
    end.unit = ended->unit;
    // The unit's information line carries its serial number ("Q57TM3 FW 1.00 SN 57000123").
    end.serial = ended->outcome.info;
    end.ended = Clock::now();
    const auto run = started_.find(ended->slot);
    // An end without a known start is reckoned back from the run's own length: 42.5 total seconds
    // put its start 42.5 s before now.
    end.started = run != started_.end()
                      ? run->second
                      : end.ended - std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(ended->outcome.totalSeconds));
    if (run != started_.end()) started_.erase(run);
    Carry(watch_.RunEnded(end));
  }
}

void YieldSink::Carry(const WatchChanges& changes) {
  for (const WatchChange& change : changes) {
    switch (change.kind) {
      case WatchChange::Kind::kSuspect:
      case WatchChange::Kind::kStillSuspect: {
        // The figures come from the watch as it stands after the change; a slot it no longer has
        // gives no event.
        const SlotWatch* slot = watch_.Find(change.slot);
        if (slot == nullptr) break;
        events::SlotSuspect suspect;
        suspect.slot = change.slot;
        suspect.label = labels_[change.slot];
        suspect.failedInARow = slot->failedInARow;
        suspect.codes = slot->codesInARow;
        suspect.units = slot->failedUnits;
        emit_(suspect);
        break;
      }
      case WatchChange::Kind::kCleared: {
        events::SlotCleared cleared;
        cleared.slot = change.slot;
        // Looked up without adding an entry: a slot with no known label is cleared with an empty
        // one.
        const auto label = labels_.find(change.slot);
        if (label != labels_.end()) cleared.label = label->second;
        cleared.slotGone = change.slotGone;
        emit_(cleared);
        break;
      }
      case WatchChange::Kind::kEverySlotFails:
        emit_(events::EverySlotFails{});
        break;
      case WatchChange::Kind::kEverySlotFailsEnded:
        emit_(events::EverySlotFailsEnded{});
        break;
    }
  }
}

}  // namespace cli::yield
