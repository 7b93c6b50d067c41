/*
 * Turns a worker's status or result into one line of JSON and such a line back into a Report. The
 * two writers share Dump(), and ParseReport() tells their lines apart by the "event" key. The keys
 * are spelled out on both sides, so a renamed one must change in both.
 */
#include "cli/several_devices/report.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// Indent -1 puts no line breaks in the text, and those inside strings are escaped, so a newline
// can end the report. Bytes that are not UTF-8 become U+FFFD; the default handler would throw.
std::string Dump(const nlohmann::json& report) {
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string StatusReport(const Status& status, bool change, DeviceFirmware firmware) {
  // Null for kNotTold, which is sent as "unchanged".
  const char* firmwareName = FirmwareName(firmware);
  return Dump({{"event", "status"},
               {"change", change},
               {"firmware", firmwareName != nullptr ? firmwareName : "unchanged"},
               {"status",
                {{"fraction", status.fraction},
                 {"percent", status.percent},
                 {"activity", status.activity},
                 {"bytes_per_second", status.bytesPerSecond},
                 {"seconds_left", status.secondsLeft},
                 {"records_sent", status.recordsSent},
                 {"records_total", status.recordsTotal}}}});
}

std::string ResultReport(const RunOutcome& outcome, const std::string& logError) {
  nlohmann::json report = {{"event", "result"}, {"outcome", ToJson(outcome)}};
  if (!logError.empty()) report["log_error"] = logError;
  return Dump(report);
}

std::optional<Report> ParseReport(const std::string& line, int recordsTotal) {
  // With exceptions off, bad JSON gives a discarded value. A bare 42 parses, but value() would
  // throw on it, hence the object check.
  const nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  const std::string event = report.value("event", "");
  Report parsed;
  if (event == "status" && report.contains("status") && report["status"].is_object()) {
    const nlohmann::json& s = report["status"];
    parsed.kind = Report::Kind::kStatus;
    parsed.change = report.value("change", false);
    const std::string firmware = report.value("firmware", "");
    // "unchanged", a missing key or an unknown word matches neither name and leaves the Report's
    // default, kUnchanged.
    if (firmware == FirmwareName(DeviceFirmware::kIncomplete)) {
      parsed.firmware = DeviceFirmware::kIncomplete;
    } else if (firmware == FirmwareName(DeviceFirmware::kComplete)) {
      parsed.firmware = DeviceFirmware::kComplete;
    }
    parsed.status.fraction = s.value("fraction", 0.0);
    parsed.status.percent = s.value("percent", "");
    parsed.status.activity = s.value("activity", "");
    // A missing rate becomes -1, none to show, where 0 would read as a stalled transfer.
    parsed.status.bytesPerSecond = s.value("bytes_per_second", -1.0);
    parsed.status.secondsLeft = s.value("seconds_left", -1.0);
    parsed.status.recordsSent = s.value("records_sent", 0);
    parsed.status.recordsTotal = s.value("records_total", recordsTotal);
    return parsed;
  }
  if (event == "result" && report.contains("outcome")) {
    parsed.kind = Report::Kind::kResult;
    if (!FromJson(report["outcome"], &parsed.outcome)) return std::nullopt;
    parsed.logError = report.value("log_error", "");
    return parsed;
  }
  return std::nullopt;
}

}  // namespace cli
