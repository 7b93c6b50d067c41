// Units by how their runs ended: what a station's tally and a slot's yield both count.
#pragma once

#include <map>

#include "cli/runs/run_record.h"

namespace cli {

struct UnitCounts {
  int ok = 0;
  std::map<int, int> failedByCode;  // failure code -> units; 0: a run that ended without one
  int noAnswer = 0;
  int interrupted = 0;  // runs the station's own stop cut short: no unit's fault

  // One more run that ended so.
  void Count(RunResult result, int failureCode) {
    switch (result) {
      case RunResult::kOk:
        ++ok;
        break;
      case RunResult::kFailed:
        ++failedByCode[failureCode];
        break;
      case RunResult::kNoDevice:
        ++noAnswer;
        break;
      case RunResult::kInterrupted:
        ++interrupted;
        break;
    }
  }
  int Failed() const {
    int failed = 0;
    for (const auto& [code, units] : failedByCode) failed += units;
    return failed;
  }
  bool operator==(const UnitCounts&) const = default;
};

}  // namespace cli
