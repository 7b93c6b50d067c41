/*
 * Sorts each finished run into one of four counts and renders them as JSON or as a line of text.
 * Count is the step that changes the tally; the failed total and the hourly rate are worked out
 * from the counts on each call, so they cannot drift from them.
 */
#include "cli/station/tally.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "cli/station/station_texts.h"

namespace cli::station {

std::string CodeKey(int code) {
  // A failure without a code is kept under 0. The width of 3 is a minimum: 9 gives "009", 1234
  // stays "1234".
  if (code <= 0) return "none";
  char key[16];
  std::snprintf(key, sizeof key, "%03d", code);
  return key;
}

void Tally::Count(const RunOutcome& outcome) {
  switch (outcome.result) {
    case RunResult::kOk:
      ++ok;
      break;
    case RunResult::kFailed:
      ++failedByCode[outcome.failureCode];
      break;
    case RunResult::kNoDevice:
      ++noAnswer;
      break;
    case RunResult::kInterrupted:
      ++interrupted;
      break;
  }
}

int Tally::Failed() const {
  int failed = 0;
  for (const auto& [code, units] : failedByCode) failed += units;
  return failed;
}

double Tally::UnitsPerHour(double seconds) const {
  // Under one second the rate is 0, which also keeps a zero out of the division. 27 units in 7200
  // s give 27 * 3600 / 7200 = 13.5; interrupted runs are not in Units().
  return seconds >= 1 ? Units() * 3600.0 / seconds : 0.0;
}

nlohmann::json Tally::ToJson(double seconds) const {
  nlohmann::json byCode = nlohmann::json::object();
  for (const auto& [code, units] : failedByCode) byCode[CodeKey(code)] = units;
  return {{"ok", ok},
          {"failed", Failed()},
          {"failed_by_code", byCode},
          {"no_answer", noAnswer},
          {"interrupted", interrupted},
          {"units_per_hour", UnitsPerHour(seconds)},
          {"seconds", seconds}};
}

std::string Tally::Text(double seconds) const {
  std::string text = std::to_string(ok) + " " + Say(StationText::kOk) + ", " +
                     std::to_string(Failed()) + " " + Say(StationText::kFailed);
  if (!failedByCode.empty()) {
    std::string codes;
    for (const auto& [code, units] : failedByCode) {
      codes += (codes.empty() ? "" : ", ") + CodeKey(code) + ": " + std::to_string(units);
    }
    text += " (" + codes + ")";
  }
  text += ", " + std::to_string(noAnswer) + " " + Say(StationText::kNoAnswer);
  // Unlike the other counts, this one is left out when zero.
  if (interrupted > 0) {
    text += ", " + std::to_string(interrupted) + " " + Say(StationText::kInterrupted);
  }
  char rate[64];
  std::snprintf(rate, sizeof rate, ", %.1f %s", UnitsPerHour(seconds),
                Say(StationText::kUnitsPerHour));
  return text + rate;
}

}  // namespace cli::station
