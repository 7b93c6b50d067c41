/*
 * Writes and reads the lines a worker sends its parent. StatusReport and ResultReport each build
 * one JSON object, told apart by its "event", and ParseReport turns such a line back into a
 * Report. A key the writer left out takes a default on reading, so the two sides must agree on
 * what an absent key means. The words for the activity are not sent: ParseReport makes them from
 * the values.
 */
#include "cli/workers/report.h"

#include <nlohmann/json.hpp>

#include "cli/one_device/activity_text.h"

namespace cli {
namespace {

// Without an indent the object stays on one line, as JSON escapes line breaks inside strings.
// Bytes that are not valid UTF-8, as a path may hold, are replaced; the library's default would
// throw on them.
std::string Dump(const nlohmann::json& report) {
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string StatusReport(const Status& status, bool change, DeviceFirmware firmware,
                         const RunRecord& soFar) {
  // The name can be null, which must not reach the JSON as a string. "unchanged" needs no case in
  // ParseReport: a text that is neither the incomplete nor the complete name leaves the Report's
  // default, kUnchanged.
  const char* firmwareName = FirmwareName(firmware);
  return Dump({{"event", "status"},
               {"change", change},
               {"firmware", firmwareName != nullptr ? firmwareName : "unchanged"},
               {"status",
                {{"fraction", status.fraction},
                 {"percent", status.percent},
                 {"step", status.step},
                 {"port_number", status.portNumber},
                 {"port_count", status.portCount},
                 {"port_path", status.portPath},
                 {"seconds_waited", status.secondsWaited},
                 {"bytes_per_second", status.bytesPerSecond},
                 {"seconds_left", status.secondsLeft},
                 {"records_sent", status.recordsSent},
                 {"records_total", status.recordsTotal}}},
               {"so_far", ToJson(soFar)}});
}

std::string ResultReport(const RunRecord& outcome, bool logged, const std::string& logError,
                         bool stored, const std::string& storeError) {
  nlohmann::json report = {{"event", "result"}, {"outcome", ToJson(outcome)}, {"logged", logged}};
  // An error is written only when there is one, and "stored" only when true; ParseReport reads
  // their absence as empty and false.
  if (!logError.empty()) report["log_error"] = logError;
  if (stored) report["stored"] = true;
  if (!storeError.empty()) report["store_error"] = storeError;
  return Dump(report);
}

std::optional<Report> ParseReport(const std::string& line, int recordsTotal) {
  // With exceptions off, text that is not JSON gives a discarded value instead of a throw. The
  // object check must follow, since value() throws on a number or an array, which are valid JSON
  // too.
  const nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  const std::string event = report.value("event", "");
  Report parsed;
  if (event == "status" && report.contains("status") && report["status"].is_object()) {
    const nlohmann::json& s = report["status"];
    parsed.kind = Report::Kind::kStatus;
    parsed.change = report.value("change", false);
    const std::string firmware = report.value("firmware", "");
    if (firmware == FirmwareName(DeviceFirmware::kIncomplete)) {
      parsed.firmware = DeviceFirmware::kIncomplete;
    } else if (firmware == FirmwareName(DeviceFirmware::kComplete)) {
      parsed.firmware = DeviceFirmware::kComplete;
    }
    Status& status = parsed.status;
    status.fraction = s.value("fraction", 0.0);
    status.percent = s.value("percent", "");
    status.step = s.value("step", -1);
    status.portNumber = s.value("port_number", 0);
    status.portCount = s.value("port_count", 0);
    status.portPath = s.value("port_path", "");
    status.secondsWaited = s.value("seconds_waited", 0);
    status.bytesPerSecond = s.value("bytes_per_second", -1.0);
    status.secondsLeft = s.value("seconds_left", -1.0);
    status.recordsSent = s.value("records_sent", 0);
    status.recordsTotal = s.value("records_total", recordsTotal);
    // Comes after the fields above, since the words are made from them.
    status.activity = ActivityText(status);
    // A status still counts when its record so far is absent or unreadable, because its progress
    // is of use alone.
    if (report.contains("so_far")) FromJson(report["so_far"], &parsed.outcome);
    return parsed;
  }
  if (event == "result" && report.contains("outcome")) {
    parsed.kind = Report::Kind::kResult;
    // A result is nothing without its outcome, so here a record that cannot be read makes the
    // whole line no report.
    if (!FromJson(report["outcome"], &parsed.outcome)) return std::nullopt;
    parsed.logged = report.value("logged", false);
    parsed.logError = report.value("log_error", "");
    parsed.stored = report.value("stored", false);
    parsed.storeError = report.value("store_error", "");
    return parsed;
  }
  return std::nullopt;
}

}  // namespace cli
