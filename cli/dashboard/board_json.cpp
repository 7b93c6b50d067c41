#include "cli/dashboard/board_json.h"

#include <nlohmann/json.hpp>

namespace cli::dashboard {
namespace {

using nlohmann::json;

json TextOrNull(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

json NumberOrNull(double value) {
  return value >= 0 ? json(value) : json(nullptr);
}

}  // namespace

json TileJson(const events::BoardSlot& slot) {
  const bool running = slot.state == events::BoardState::kRunning;
  return {{"slot", slot.slot},
          {"label", TextOrNull(slot.label)},
          {"port", TextOrNull(slot.port)},
          {"state", events::StateWord(slot)},
          {"percent", running && slot.percent >= 0 ? json(slot.percent) : json(nullptr)},
          {"unit", running ? json(slot.unit) : json(nullptr)},
          {"run_id", running ? TextOrNull(slot.runId) : json(nullptr)},
          {"ident", TextOrNull(slot.ident)},
          {"info", TextOrNull(slot.info)},
          {"records_sent", running ? json(slot.status.recordsSent) : json(nullptr)},
          {"records_total", running ? json(slot.status.recordsTotal) : json(nullptr)},
          {"seconds_left", running ? NumberOrNull(slot.status.secondsLeft) : json(nullptr)},
          {"bytes_per_second", running ? NumberOrNull(slot.status.bytesPerSecond) : json(nullptr)},
          {"pulled", slot.pulled},
          {"reason", TextOrNull(slot.reason)},
          {"detail", TextOrNull(slot.detail)},
          {"last", slot.hasLast ? ToJson(slot.last) : json(nullptr)}};
}

json SnapshotJson(const events::SlotBoard& board, const StationFacts& facts) {
  const events::StationStarted& started = board.station();
  json slots = json::array();
  for (const events::BoardSlot& slot : board.Slots()) slots.push_back(TileJson(slot));
  return {
      {"station",
       {{"host", facts.host},
        {"started_at", facts.startedAt},
        {"seconds", facts.seconds},
        {"source", started.folder.empty() ? "ports" : "folder"},
        {"folder", TextOrNull(started.folder)},
        {"version", started.image.version},
        {"image_sha256", TextOrNull(started.image.sha256)},
        {"records_total", started.recordsTotal},
        {"stopping", board.stopping()},
        {"taking_units", board.recording().takingUnits},
        {"not_taking_reason",
         board.recording().takingUnits ? json(nullptr) : TextOrNull(board.recording().reason)}}},
      {"tally", board.tally().ToJson(facts.seconds)},
      {"slots", slots}};
}

}  // namespace cli::dashboard
