/*
 * Turns station events into lines of plain text. Take picks a branch by the event's type at
 * compile time, gets the wording from the views, yield and texts helpers, and hands it to Line
 * with a lead: the slot's name for what happens at one slot, "station" for what concerns the
 * station as a whole. The only state kept from one event to the next is whether units were being
 * taken, so a repeated Recording event prints nothing. The free functions build their text without
 * printing it.
 */
#include "cli/sinks/line_sink.h"

#include <type_traits>

#include "cli/views/station_texts.h"
#include "cli/views/slot_texts.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"
#include "cli/yield/yield_texts.h"

namespace cli::sinks {
namespace {

using namespace cli::events;
using views::Say;
using views::StationText;

// The slot as the operator knows it: its label where it has one.
std::string Lead(const SlotName& name) {
  // A label "A1" on slot "1-2" gives "A1 (1-2)"; without a label the slot's name stands alone,
  // with no parentheses.
  return name.label.empty() ? name.slot : name.label + " (" + name.slot + ")";
}

void Line(const std::string& lead, const std::string& text) {
  terminal::Print(lead + ": " + text + "\n");
}

}  // namespace

// The same seconds are used twice: as the duration after the stop's reason, and by the tally for
// its own text.
std::string StoppedLine(const Stopped& e) {
  return views::StoppedAfter(views::StopReason(e.reason, e.signalNumber), Duration(e.seconds)) +
         ": " + e.tally.Text(e.seconds);
}

std::string NotTakingUnitsText(const Recording& recording) {
  const std::string text = Say(StationText::kNotTakingUnits);
  return recording.reason.empty() ? text : text + " (" + recording.reason + ")";
}

// The language is read once, so all three parts of the line come out in the same one.
std::string SuspectLine(const SlotSuspect& e) {
  const Language language = CurrentLanguage();
  return std::string(yield::Say(yield::YieldText::kSuspect, language)) + ": " +
         yield::SuspectDetail(e.codes, e.units, language) + ": " +
         yield::Say(yield::YieldText::kCheckSocket, language);
}

void LineSink::Take(const Event& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // The chain has no final else: an event type without a branch here still compiles and
        // prints nothing, just like the empty branches below.
        if constexpr (std::is_same_v<T, StationStarted>) {
          Line("station",
               e.folder.empty() ? views::FixedPorts(e.ports) : views::WatchingFolder(e.folder));
        } else if constexpr (std::is_same_v<T, SlotAdded>) {
          Line(Lead(e), Say(StationText::kNewSlot));
        } else if constexpr (std::is_same_v<T, SlotRenamed>) {
          Line(Lead(e), views::RenamedText(e.from));
        } else if constexpr (std::is_same_v<T, SlotDropped>) {
        } else if constexpr (std::is_same_v<T, Plugged>) {
          Line(Lead(e), Say(e.serialPort ? StationText::kPlugged : StationText::kPluggedNotAPort));
        } else if constexpr (std::is_same_v<T, SlotUnavailable>) {
          Line(Lead(e), views::UnavailableText(e.reason, e.detail));
        } else if constexpr (std::is_same_v<T, SlotAvailable>) {
          Line(Lead(e), Say(StationText::kWaitingForUnit));
        } else if constexpr (std::is_same_v<T, SlotAlias>) {
          Line(Lead(e), views::AliasText(e.of));
        } else if constexpr (std::is_same_v<T, Arrived>) {
          Line(Lead(e), views::UnitArrived(e.ident, e.info));
        } else if constexpr (std::is_same_v<T, Started>) {
          Line(Lead(e), views::UnitStarted(e.unit));
        } else if constexpr (std::is_same_v<T, Progress>) {
          // Both tests are needed: several events can carry 40 percent, and newPercent passes only
          // the one that reached it, while 41 to 49 fail the second test.
          if (e.newPercent && e.percent % 10 == 0) Line(Lead(e), RenderStatus(e.status, 0));
        } else if constexpr (std::is_same_v<T, Ended>) {
          Line(Lead(e), views::UnitEndedLine(e.unit, views::ResultText(e.outcome),
                                               e.outcome.totalSeconds, e.unitGone));
        } else if constexpr (std::is_same_v<T, Removed>) {
          Line(Lead(e), Say(e.duringRun ? StationText::kPulled : StationText::kRemoved));
        } else if constexpr (std::is_same_v<T, LogLineLost>) {
          // Said on stderr by the log's sink.
        } else if constexpr (std::is_same_v<T, LineStore>) {
          // Said on stderr by the station when it changes.
        } else if constexpr (std::is_same_v<T, Recording>) {
          // Prints on a change only. The flag starts true, so a first event saying that units are
          // taken stays silent, while a first one saying they are not gets its line.
          if (e.takingUnits != takingUnits_) {
            Line("station",
                 e.takingUnits ? Say(StationText::kTakingUnitsAgain) : NotTakingUnitsText(e));
          }
          takingUnits_ = e.takingUnits;
        } else if constexpr (std::is_same_v<T, SlotSuspect>) {
          Line(Lead(e), SuspectLine(e));
        } else if constexpr (std::is_same_v<T, SlotCleared>) {
          // A slot that was cleared because it is gone gets no line.
          if (!e.slotGone) Line(Lead(e), yield::Say(yield::YieldText::kCleared, CurrentLanguage()));
        } else if constexpr (std::is_same_v<T, EverySlotFails>) {
          Line("station", yield::Say(yield::YieldText::kEverySlotFails, CurrentLanguage()));
        } else if constexpr (std::is_same_v<T, EverySlotFailsEnded>) {
          Line("station", yield::Say(yield::YieldText::kOkAgain, CurrentLanguage()));
        } else if constexpr (std::is_same_v<T, OutputDropped>) {
          Line("station", views::OutputDroppedText(e.what, e.count));
        } else if constexpr (std::is_same_v<T, Stopping>) {
          Line("station", Get(Text::kStopping));
        } else if constexpr (std::is_same_v<T, Stopped>) {
          // Printed without a lead, since StoppedLine is already the complete line.
          terminal::Print(StoppedLine(e) + "\n");
        }
      },
      event);
}

}  // namespace cli::sinks
