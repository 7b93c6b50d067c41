/*
 * Turns each station event into one JSON object or one line of text, as the mode fixed at
 * construction says. Event methods build their fields and hand them to Json, or a finished
 * sentence to Line; these two do the printing. In screen mode they print nothing, except Stopped,
 * which writes its closing tally there too. Nothing is remembered between calls, so the order of
 * events and the pace of Progress are the caller's to keep.
 */
#include "cli/station/station_events.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>

#include "cli/station/station_texts.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"

namespace cli::station {
namespace {

// An empty string becomes null, so the key stays in the object and a reader can tell "not known"
// from a text.
nlohmann::json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

}  // namespace

// The failure code outranks the note: a failed run with code 9 and a note shows the cell for 9,
// and the note is used only when the code is 0.
std::string ResultText(const RunOutcome& o) {
  switch (o.result) {
    case RunResult::kOk:
      return cli::Get(Text::kOk);
    case RunResult::kNoDevice:
      return o.note.empty() ? std::string(Say(StationText::kNoAnswer)) : NoDeviceBecause(o.note);
    case RunResult::kInterrupted:
      return InterruptedCell(o.firmware);
    case RunResult::kFailed:
      if (o.failureCode != 0) return FailureCell(o.failureCode);
      return o.note.empty() ? std::string(cli::Get(Text::kStopped)) : ShownNote(o.note);
  }
  // Reached only by a value outside the cases above; without a default, a compiler can warn when a
  // new RunResult is not handled.
  return {};
}

// `fields` is merged over the two common keys, so a field named "event" or "time" would replace
// them.
void EventStream::Json(const std::string& event, nlohmann::json fields) {
  nlohmann::json line = {{"event", event}, {"time", NowIso8601()}};
  line.update(fields);
  // Indent -1 keeps the object on one line. The replace handler puts U+FFFD for bytes that are not
  // valid UTF-8, where the default handler would throw.
  terminal::PrintData(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void EventStream::Line(const std::string& slot, const std::string& text) {
  terminal::Print(slot + ": " + text + "\n");
}

void EventStream::Station(const std::string& folder, int ports, const LogImage& image,
                          int recordsTotal) {
  if (mode_ == OutputMode::kJson) {
    Json("station", {{"source", folder.empty() ? "ports" : "folder"},
                     {"folder", TextOrNull(folder)},
                     {"version", image.version},
                     {"image_sha256", TextOrNull(image.sha256)},
                     {"records_total", recordsTotal}});
  } else if (mode_ == OutputMode::kLines) {
    Line("station", folder.empty() ? FixedPorts(ports) : WatchingFolder(folder));
  }
}

void EventStream::Slot(const std::string& slot, const std::string& port) {
  if (mode_ == OutputMode::kJson) {
    Json("slot", {{"slot", slot}, {"port", port}});
  } else if (mode_ == OutputMode::kLines) {
    Line(slot, Say(StationText::kNewSlot));
  }
}

void EventStream::Plugged(const std::string& slot, bool serialPort) {
  if (mode_ == OutputMode::kJson) {
    Json("plugged", {{"slot", slot}, {"serial_port", serialPort}});
  } else if (mode_ == OutputMode::kLines) {
    Line(slot, Say(serialPort ? StationText::kPlugged : StationText::kPluggedNotAPort));
  }
}

void EventStream::Arrived(const std::string& slot, const ProbeResult& probe) {
  if (mode_ == OutputMode::kJson) {
    // Unlike in "ended", an empty ident or info goes out here as "" and not as null.
    Json("arrived", {{"slot", slot}, {"ident", probe.ident}, {"info", probe.info}});
  } else if (mode_ == OutputMode::kLines) {
    Line(slot, UnitArrived(probe.ident, probe.info));
  }
}

void EventStream::Started(const std::string& slot, int unit) {
  if (mode_ == OutputMode::kJson) {
    Json("started", {{"slot", slot}, {"unit", unit}});
  } else if (mode_ == OutputMode::kLines) {
    Line(slot, UnitStarted(unit));
  }
}

void EventStream::Progress(const std::string& slot, int unit, int percent, const Status& status) {
  if (mode_ == OutputMode::kJson) {
    // A negative rate means none is known and becomes null; 0 stays a number.
    Json("progress",
         {{"slot", slot},
          {"unit", unit},
          {"percent", percent},
          {"records_sent", status.recordsSent},
          {"records_total", status.recordsTotal},
          {"bytes_per_second", status.bytesPerSecond >= 0 ? nlohmann::json(status.bytesPerSecond)
                                                          : nlohmann::json(nullptr)}});
  } else if (mode_ == OutputMode::kLines && percent % 10 == 0) {
    // Only exact multiples of ten pass, 0 included: a step from 19 to 21 prints no line for 20.
    Line(slot, RenderStatus(status, 0));
  }
}

void EventStream::Ended(const std::string& slot, int unit, const RunOutcome& outcome) {
  if (mode_ == OutputMode::kJson) {
    nlohmann::json fields = {
        {"slot", slot},
        {"unit", unit},
        {"result", ResultName(outcome.result)},
        {"failure_code",
         outcome.failureCode != 0 ? nlohmann::json(outcome.failureCode) : nlohmann::json(nullptr)},
        {"ident", TextOrNull(outcome.ident)},
        {"info", TextOrNull(outcome.info)},
        {"records_sent", outcome.recordsSent},
        {"records_total", outcome.recordsTotal},
        {"seconds", outcome.totalSeconds}};
    // "note" is the one key left out when empty; the others are present in every "ended" event,
    // null where there is no value.
    if (!outcome.note.empty()) fields["note"] = outcome.note;
    Json("ended", fields);
  } else if (mode_ == OutputMode::kLines) {
    Line(slot, UnitEnded(unit, ResultText(outcome), outcome.totalSeconds));
  }
}

void EventStream::Removed(const std::string& slot, bool duringRun) {
  if (mode_ == OutputMode::kJson) {
    Json("removed", {{"slot", slot}, {"during_run", duringRun}});
  } else if (mode_ == OutputMode::kLines) {
    Line(slot, Say(duringRun ? StationText::kPulled : StationText::kRemoved));
  }
}

void EventStream::Stopped(const std::string& reason, int signalNumber, int exitCode,
                          const Tally& tally, double seconds) {
  if (mode_ == OutputMode::kJson) {
    Json("stopped",
         {{"reason", reason},
          {"signal", signalNumber != 0 ? nlohmann::json(signalNumber) : nlohmann::json(nullptr)},
          {"exit_code", exitCode},
          {"tally", tally.ToJson(seconds)}});
    return;
  }
  // A signal takes precedence over `reason` in the text, while the JSON above carries both.
  const std::string why = signalNumber != 0 ? SignalName(signalNumber) : reason;
  terminal::Print(StoppedAfter(why, Duration(seconds)) + ": " + tally.Text(seconds) + "\n");
}

}  // namespace cli::station
