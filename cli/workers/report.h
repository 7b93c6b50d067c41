// What a worker tells its parent: one JSON object a line on the worker's stdout, a status while
// the run goes on and one result at its end. Both sides use this file only. The run's doings
// cross as values (the parent says them in its own language) and its outcome in the log's one
// encoding.
#pragma once

#include <optional>
#include <string>

#include "cli/runs/run_record.h"
#include "cli/runs/run_status.h"

namespace cli {

// `firmware`: what an interruption now would leave on the device. `soFar`: the outcome as far as
// the run has got (where, who, when each stage ended), for a parent that has to log a worker
// that vanished.
std::string StatusReport(const Status& status, bool change, DeviceFirmware firmware,
                         const RunRecord& soFar);
// `logged`: the worker wrote the run's log line itself. `logError`: why it could not; empty when
// it was (or there is no log). `stored`, `storeError`: the same for the store of runs.
std::string ResultReport(const RunRecord& outcome, bool logged, const std::string& logError,
                         bool stored = false, const std::string& storeError = {});

struct Report {
  enum class Kind { kStatus, kResult } kind = Kind::kStatus;
  Status status;        // kStatus, its activity already in words
  bool change = false;  // kStatus: a new step or percent, not just a refresh of the rate
  DeviceFirmware firmware = DeviceFirmware::kUnchanged;  // kStatus
  RunRecord outcome;                                     // kStatus: so far; kResult: the end
  bool logged = false;                                   // kResult
  std::string logError;                                  // kResult
  bool stored = false;                                   // kResult: recorded in the store
  std::string storeError;                                // kResult: why it could not be
};

// Nothing for a line that is no report (a worker's stray output is ignored, not fatal).
// `recordsTotal` stands in for a status that does not give it.
std::optional<Report> ParseReport(const std::string& line, int recordsTotal);

}  // namespace cli
