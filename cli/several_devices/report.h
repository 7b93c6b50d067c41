// What a worker of --each tells its supervisor: one JSON object a line on the worker's stdout,
// a status while the run goes on and one result at its end. Both sides use this file only.
#pragma once

#include <optional>
#include <string>

#include "cli/one_device/run_outcome.h"
#include "cli/terminal/status_line.h"

namespace cli {

std::string StatusReport(const Status& status, bool change);
std::string ResultReport(const RunOutcome& outcome);

struct Report {
  enum class Kind { kStatus, kResult } kind = Kind::kStatus;
  Status status;        // kStatus
  bool change = false;  // kStatus: a new step or percent, not just a refresh of the rate
  RunOutcome outcome;   // kResult
};

// Nothing for a line that is no report (a worker's stray output is ignored, not fatal).
// `recordsTotal` stands in for a status that does not give it.
std::optional<Report> ParseReport(const std::string& line, int recordsTotal);

}  // namespace cli
