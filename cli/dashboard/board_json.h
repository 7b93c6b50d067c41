// The slots' board as JSON, for the dashboard: the snapshot a page starts from (also /state) and
// one tile, sent again each time its slot changes. The page draws only from these; the station's
// events go along with them as --json writes them.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/events/slot_board.h"

namespace cli::dashboard {

struct StationFacts {
  std::string host;
  std::string startedAt;  // ISO 8601, the station's start
  double seconds = 0;     // since the start, at the moment of the snapshot
};

// The slot's name as a unique key that is UTF-8: its bytes that are not UTF-8 as %XX, and '%'
// itself as %25 (the JSON of two names that differ only in such bytes is otherwise the same).
std::string SlotKey(const std::string& name);

// {"key" (SlotKey), "slot", "label", "port", "state" (StateWord), "percent", "unit", "run_id",
// "ident", "info",
//  "records_sent", "records_total", "seconds_left", "bytes_per_second", "pulled", "reason",
//  "detail", "last" (the last run's outcome as the log writes it, or null)}
nlohmann::json TileJson(const events::BoardSlot& slot);

// {"station": {host, started_at, seconds, source, folder, version, image_sha256, records_total,
//  stopping}, "tally": Tally::ToJson, "slots": [TileJson...]}
nlohmann::json SnapshotJson(const events::SlotBoard& board, const StationFacts& facts);

}  // namespace cli::dashboard
