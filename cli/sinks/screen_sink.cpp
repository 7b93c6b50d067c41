/*
 * Turns the slots' board into one block of text that replaces the last one on the terminal. Take
 * reads nothing from an event but a stop: any other only marks the screen as out of date. The loop
 * calls Draw once NextDraw has come, and Draw reads everything afresh from the board, so the board
 * must have taken an event before a drawing can show it.
 */
#include "cli/sinks/screen_sink.h"

#include "cli/sinks/line_sink.h"
#include "cli/views/slot_texts.h"
#include "cli/views/station_screen.h"
#include "cli/views/station_texts.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"
#include "cli/yield/yield_texts.h"

namespace cli::sinks {
namespace {

using events::BoardSlot;
using events::SlotPhase;
using views::Say;
using views::StationText;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kClockInterval = std::chrono::seconds(1);

std::string StateText(const BoardSlot& slot, bool fixedPorts, bool stopping) {
  switch (slot.state.phase) {
    case SlotPhase::kEmpty:
      return Say(StationText::kNoUnit);
    case SlotPhase::kNotAPort:
      return Say(StationText::kNotAPort);
    case SlotPhase::kWaiting:
      return Say(fixedPorts ? StationText::kWaitingForUnit : StationText::kWaitingForReply);
    case SlotPhase::kUnavailable:
      return views::UnavailableText(slot.reason, slot.detail);
    case SlotPhase::kAlias:
      return views::AliasText(slot.reason);
    case SlotPhase::kRunning:
      // A pulled unit is said even while the station stops; the run's own activity shows only when
      // neither holds.
      if (slot.state.pulled) return Say(StationText::kPulledRunEnding);
      if (stopping) return Say(StationText::kStopping);
      return slot.status.activity;
    case SlotPhase::kEnded:
      return Say(StationText::kRemoveUnit);
  }
  return {};
}

}  // namespace

void ScreenSink::Take(const events::Event& event) {
  if (const auto* stopped = std::get_if<events::Stopped>(&event)) {
    // Drawn at once, whatever NextDraw says, so that the closing line stands under the board's
    // final state and not under one up to a second old.
    Draw();
    terminal::Print(StoppedLine(*stopped) + "\n");
    return;
  }
  dirty_ = true;
}

ScreenSink::Clock::time_point ScreenSink::NextDraw() const {
  // Both intervals count from the last drawing: a change 30 ms after it is drawn 70 ms later,
  // while one 400 ms after it is due at once.
  return dirty_ ? lastDraw_ + kRedrawInterval : lastDraw_ + kClockInterval;
}

void ScreenSink::Draw() {
  views::ScreenHeader header;
  const events::StationStarted& station = board_.station();
  header.title = station.folder.empty() ? views::FixedPorts(station.ports) : station.folder;
  header.tally = board_.tally();
  header.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  if (!board_.recording().takingUnits) {
    header.alert = NotTakingUnitsText(board_.recording());
  } else if (board_.everySlotFails()) {
    header.alert = yield::Say(yield::YieldText::kEverySlotFails, CurrentLanguage());
  }
  std::vector<views::ScreenRow> rows;
  for (const BoardSlot& slot : board_.Slots()) {
    views::ScreenRow row;
    row.name = slot.label.empty() ? slot.slot : slot.label;
    row.state = StateText(slot, board_.FixedPorts(), board_.stopping());
    // Running slots share one group though their activities differ; a slot in another phase is
    // grouped by its state's text.
    row.group = slot.state.phase == SlotPhase::kRunning ? Say(StationText::kWriting) : row.state;
    row.changed = slot.changed;
    row.showBar = slot.unit > 0 && (slot.state.phase == SlotPhase::kRunning ||
                                    slot.state.phase == SlotPhase::kEnded);
    row.status = slot.status;
    row.info = slot.info;
    row.last = slot.hasLast ? views::ResultText(slot.last) : std::string();
    if (slot.hasLast) {
      for (const std::string& text : BesideResult(slot.last)) {
        row.besideResult += (row.besideResult.empty() ? "" : "  ") + text;
      }
    }
    // A suspect socket says so, and which units to retest, whatever it does now.
    if (slot.suspect) {
      // A running slot keeps its activity as its state; only its last result gives way to the
      // suspicion.
      if (slot.state.phase != SlotPhase::kRunning) {
        row.state = yield::Say(yield::YieldText::kSuspect, CurrentLanguage());
        row.group = row.state;
      }
      row.last = SuspectLine(slot.suspicion);
    }
    rows.push_back(row);
  }
  terminal::ShowBlock(
      views::StationScreen(header, rows, terminal::Columns() - 1, terminal::Rows()));
  dirty_ = false;
  lastDraw_ = Clock::now();
}

}  // namespace cli::sinks
