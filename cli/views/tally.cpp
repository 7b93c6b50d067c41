/*
 * Turns a shift's counts into JSON for programs and into text for people. Parts makes each piece
 * of the text by itself and leaves a piece empty when it has nothing to tell; JoinedTally skips
 * the empty pieces, so that Text, or a caller that drops some, still gets its commas right.
 * UnitsPerHour decides for both forms whether there is a rate.
 */
#include "cli/views/tally.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "cli/views/station_texts.h"

namespace cli::views {

std::string CodeKey(int code) {
  if (code <= 0) return "none";
  char key[16];
  // Padded to three digits, so 9 gives "009"; a longer code keeps all its digits.
  std::snprintf(key, sizeof key, "%03d", code);
  return key;
}

std::optional<double> Tally::UnitsPerHour(double seconds) const {
  // Interrupted units are not in Units(), so they neither open the rate nor raise it. 9 units in
  // 1200 seconds give 9 * 3600 / 1200 = 27 an hour.
  if (seconds < kRateAfterSeconds || Units() < kRateAfterUnits) return std::nullopt;
  return Units() * 3600.0 / seconds;
}

nlohmann::json Tally::ToJson(double seconds) const {
  nlohmann::json byCode = nlohmann::json::object();
  for (const auto& [code, units] : failedByCode) byCode[CodeKey(code)] = units;
  const std::optional<double> rate = UnitsPerHour(seconds);
  nlohmann::json tally = {
      {"ok", ok},
      {"failed", Failed()},
      {"failed_by_code", byCode},
      {"no_answer", noAnswer},
      {"interrupted", interrupted},
      {"units_per_hour", rate ? nlohmann::json(*rate) : nlohmann::json(nullptr)},
      {"seconds", seconds},
      {"store_waiting", storeWaiting},
      {"log_waiting", logWaiting}};
  // With a line's store a count of 0 is still written; without one both keys are absent, which
  // tells an empty queue from no queue.
  if (lineWaiting >= 0) {
    tally["line_waiting"] = lineWaiting;
    tally["line_set_aside"] = lineSetAside;
  }
  return tally;
}

TallyParts Tally::Parts(double seconds) const {
  TallyParts parts;
  parts.ok = std::to_string(ok) + " " + Say(StationText::kOk);
  parts.failed = std::to_string(Failed()) + " " + Say(StationText::kFailed);
  for (const auto& [code, units] : failedByCode) {
    parts.codes +=
        (parts.codes.empty() ? "(" : ", ") + CodeKey(code) + ": " + std::to_string(units);
  }
  // Closed only if a code opened it, so that no failures leave an empty text and not "()".
  if (!parts.codes.empty()) parts.codes += ")";
  parts.noAnswer = std::to_string(noAnswer) + " " + Say(StationText::kNoAnswer);
  if (interrupted > 0) {
    parts.interrupted = std::to_string(interrupted) + " " + Say(StationText::kInterrupted);
  }
  if (const std::optional<double> rate = UnitsPerHour(seconds)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", *rate, Say(StationText::kUnitsPerHour));
    parts.rate = text;
  }
  if (lineWaiting >= 0) {
    parts.line = std::to_string(lineWaiting) + " " + Say(StationText::kLineWaiting);
  }
  if (lineSetAside > 0) {
    parts.lineSetAside = std::to_string(lineSetAside) + " " + Say(StationText::kLineSetAside);
  }
  if (storeWaiting > 0) {
    parts.store = std::to_string(storeWaiting) + " " + Say(StationText::kStoreWaiting);
  }
  if (logWaiting > 0) {
    parts.log = std::to_string(logWaiting) + " " + Say(StationText::kLogWaiting);
  }
  return parts;
}

std::string JoinedTally(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!part.empty()) text += (text.empty() ? "" : ", ") + part;
  }
  return text;
}

std::string Tally::Text(double seconds) const {
  const TallyParts p = Parts(seconds);
  // The codes follow the failed count after a space; as a part of their own they would get a comma
  // before them.
  const std::string failed = p.codes.empty() ? p.failed : p.failed + " " + p.codes;
  return JoinedTally(
      {p.ok, failed, p.noAnswer, p.interrupted, p.rate, p.store, p.log, p.line, p.lineSetAside});
}

}  // namespace cli::views
