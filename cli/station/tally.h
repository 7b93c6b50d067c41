// The shift's tally: units ok, units failed by code, units without an answer, units per hour.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/one_device/run_outcome.h"

namespace cli::station {

struct Tally {
  int ok = 0;
  std::map<int, int> failedByCode;  // failure code -> units; 0: a run that ended without one
  int noAnswer = 0;
  int interrupted = 0;  // runs the station's own stop cut short: no unit's fault

  void Count(const RunOutcome& outcome);
  int Failed() const;
  // Units that ended with a result of their own.
  int Units() const { return ok + Failed() + noAnswer; }
  double UnitsPerHour(double seconds) const;

  // {"ok", "failed", "failed_by_code" {"009": 1}, "no_answer", "interrupted", "units_per_hour",
  //  "seconds"}
  nlohmann::json ToJson(double seconds) const;
  // "12 ok, 2 failed (009: 1, 012: 1), 0 no answer, 13.5 units/h"
  std::string Text(double seconds) const;
};

// "009", or "none" for a failure without a code.
std::string CodeKey(int code);

}  // namespace cli::station
