// The shift's tally: units ok, units failed by code, units without an answer, units per hour.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/runs/run_record.h"
#include "cli/runs/unit_counts.h"

namespace cli::views {

// Units per hour is shown once it means something: over a shorter time or fewer units, one unit
// ended early in the shift would read as thousands an hour.
constexpr double kRateAfterSeconds = 600;
constexpr int kRateAfterUnits = 3;

// The tally's text in parts, for a line that has to drop some.
struct TallyParts {
  std::string ok;            // "57 ok"
  std::string failed;        // "2 failed"
  std::string codes;         // "(009: 1, 012: 1)"; empty without failures
  std::string noAnswer;      // "0 no answer"
  std::string interrupted;   // "1 interrupted"; empty when none
  std::string rate;          // "40.1 units/h"; empty while there is no rate
  std::string line;          // "3 waiting for the line"; empty without a line's store
  std::string lineSetAside;  // "1 set aside by the line"; empty when none
  std::string store;         // "2 waiting for the store"; empty when none
  std::string log;           // "2 waiting for the log"; empty when none
};

struct Tally : UnitCounts {
  long lineWaiting = -1;  // runs in the outbox, not yet in the line's store; -1: no line store
  long lineSetAside = 0;  // runs the line's store refused for their content
  long storeWaiting = 0;  // runs the station's store could not take yet
  long logWaiting = 0;    // lines the log could not take yet

  void Count(const RunRecord& outcome) { UnitCounts::Count(outcome.result, outcome.failureCode); }
  // Units that ended with a result of their own.
  int Units() const { return ok + Failed() + noAnswer; }
  // None before kRateAfterSeconds of the shift and kRateAfterUnits units.
  std::optional<double> UnitsPerHour(double seconds) const;

  // {"ok", "failed", "failed_by_code" {"009": 1}, "no_answer", "interrupted", "units_per_hour"
  //  (null while there is no rate), "seconds", "store_waiting", "log_waiting", "line_waiting" and
  //  "line_set_aside" (with a line's store)}
  nlohmann::json ToJson(double seconds) const;
  // "12 ok, 2 failed (009: 1, 012: 1), 0 no answer, 13.5 units/h"
  std::string Text(double seconds) const;
  TallyParts Parts(double seconds) const;
};

// The parts given, in the order of Text: "12 ok, 2 failed, 0 no answer".
std::string JoinedTally(const std::vector<std::string>& parts);

// "009", or "none" for a failure without a code.
std::string CodeKey(int code);

}  // namespace cli::views
