#include "cli/sinks/line_sink.h"

#include <type_traits>

#include "cli/station/station_texts.h"
#include "cli/station/slot_texts.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"

namespace cli::sinks {
namespace {

using namespace cli::events;
using station::Say;
using station::StationText;

// The slot as the operator knows it: its label where it has one.
std::string Lead(const SlotName& name) {
  return name.label.empty() ? name.slot : name.label + " (" + name.slot + ")";
}

void Line(const std::string& lead, const std::string& text) {
  terminal::Print(lead + ": " + text + "\n");
}

}  // namespace

std::string StoppedLine(const Stopped& e) {
  return station::StoppedAfter(station::StopReason(e.reason, e.signalNumber), Duration(e.seconds)) +
         ": " + e.tally.Text(e.seconds);
}

std::string NotTakingUnitsText(const Recording& recording) {
  const std::string text = Say(StationText::kNotTakingUnits);
  return recording.reason.empty() ? text : text + " (" + recording.reason + ")";
}

void LineSink::Take(const Event& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, StationStarted>) {
          Line("station",
               e.folder.empty() ? station::FixedPorts(e.ports) : station::WatchingFolder(e.folder));
        } else if constexpr (std::is_same_v<T, SlotAdded>) {
          Line(Lead(e), Say(StationText::kNewSlot));
        } else if constexpr (std::is_same_v<T, SlotRenamed>) {
          Line(Lead(e), station::RenamedText(e.from));
        } else if constexpr (std::is_same_v<T, SlotDropped>) {
        } else if constexpr (std::is_same_v<T, Plugged>) {
          Line(Lead(e), Say(e.serialPort ? StationText::kPlugged : StationText::kPluggedNotAPort));
        } else if constexpr (std::is_same_v<T, SlotUnavailable>) {
          Line(Lead(e), station::UnavailableText(e.reason, e.detail));
        } else if constexpr (std::is_same_v<T, SlotAvailable>) {
          Line(Lead(e), Say(StationText::kWaitingForUnit));
        } else if constexpr (std::is_same_v<T, SlotAlias>) {
          Line(Lead(e), station::AliasText(e.of));
        } else if constexpr (std::is_same_v<T, Arrived>) {
          Line(Lead(e), station::UnitArrived(e.ident, e.info));
        } else if constexpr (std::is_same_v<T, Started>) {
          Line(Lead(e), station::UnitStarted(e.unit));
        } else if constexpr (std::is_same_v<T, Progress>) {
          if (e.newPercent && e.percent % 10 == 0) Line(Lead(e), RenderStatus(e.status, 0));
        } else if constexpr (std::is_same_v<T, Ended>) {
          Line(Lead(e), station::UnitEndedLine(e.unit, station::ResultText(e.outcome),
                                               e.outcome.totalSeconds, e.unitGone));
        } else if constexpr (std::is_same_v<T, Removed>) {
          Line(Lead(e), Say(e.duringRun ? StationText::kPulled : StationText::kRemoved));
        } else if constexpr (std::is_same_v<T, LogLineLost>) {
          // Said on stderr by the log's sink.
        } else if constexpr (std::is_same_v<T, LineStore>) {
          // Said on stderr by the station when it changes.
        } else if constexpr (std::is_same_v<T, Recording>) {
          if (e.takingUnits != takingUnits_) {
            Line("station",
                 e.takingUnits ? Say(StationText::kTakingUnitsAgain) : NotTakingUnitsText(e));
          }
          takingUnits_ = e.takingUnits;
        } else if constexpr (std::is_same_v<T, OutputDropped>) {
          Line("station", station::OutputDroppedText(e.what, e.count));
        } else if constexpr (std::is_same_v<T, Stopping>) {
          Line("station", Get(Text::kStopping));
        } else if constexpr (std::is_same_v<T, Stopped>) {
          terminal::Print(StoppedLine(e) + "\n");
        }
      },
      event);
}

}  // namespace cli::sinks
