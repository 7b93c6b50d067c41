// What a worker of --each tells its supervisor: one JSON object a line on the worker's stdout,
// a status while the run goes on and one result at its end. Both sides use this file only.
#pragma once

#include <optional>
#include <string>

#include "cli/one_device/run_outcome.h"
#include "cli/terminal/status_line.h"

namespace cli {

// `firmware`: what an interruption now would leave on the device.
std::string StatusReport(const Status& status, bool change, DeviceFirmware firmware);
// `logError`: why the worker's log line could not be written; empty when it was (or no log).
std::string ResultReport(const RunOutcome& outcome, const std::string& logError);

struct Report {
  enum class Kind { kStatus, kResult } kind = Kind::kStatus;
  Status status;        // kStatus
  bool change = false;  // kStatus: a new step or percent, not just a refresh of the rate
  DeviceFirmware firmware = DeviceFirmware::kUnchanged;  // kStatus
  RunOutcome outcome;                                    // kResult
  std::string logError;                                  // kResult
};

// Nothing for a line that is no report (a worker's stray output is ignored, not fatal).
// `recordsTotal` stands in for a status that does not give it.
std::optional<Report> ParseReport(const std::string& line, int recordsTotal);

}  // namespace cli
