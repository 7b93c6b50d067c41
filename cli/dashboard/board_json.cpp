/*
 * Builds JSON values from the slot board without changing it. SnapshotJson puts the station's
 * facts and the tally beside one TileJson per slot, so a tile has the same shape in a snapshot as
 * when sent alone. Values that are missing or do not apply go out as null, keeping the set of
 * fields constant. Names pass through SlotKey, which gives each tile a key that survives the
 * replacing of invalid UTF-8 when the JSON is dumped.
 */
#include "cli/dashboard/board_json.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/events/event_json.h"

namespace cli::dashboard {
namespace {

using nlohmann::json;

json TextOrNull(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

// Below zero means no value; 0 is a real number and stays 0.
json NumberOrNull(double value) {
  return value >= 0 ? json(value) : json(nullptr);
}

void AppendEscaped(std::string& key, unsigned char byte) {
  // Exactly '%', two hex digits and the closing NUL.
  char text[4];
  std::snprintf(text, sizeof text, "%%%02X", byte);
  key += text;
}

// The slot's units of the shift: ok, and failed by code.
json YieldJson(const yield::SlotYield& y) {
  json codes = json::object();
  for (const auto& [code, units] : y.failedByCode) codes[views::CodeKey(code)] = units;
  const std::optional<double> ratio = y.Ratio();
  return {{"ok", y.ok},
          {"failed", y.Failed()},
          {"failed_by_code", codes},
          {"ratio", ratio ? json(*ratio) : json(nullptr)}};
}

// A suspect slot's failures since its last ok, and the units to retest (as the slot_suspect
// event tells them); null for a slot that is not suspect.
json SuspectJson(const events::BoardSlot& slot) {
  if (!slot.suspect) return nullptr;
  json fields = events::ToJson(slot.suspicion);
  // The event's name and time go, as do the slot and label, which the tile carries itself.
  for (const char* key : {"event", "time", "slot", "label"}) fields.erase(key);
  return fields;
}

}  // namespace

std::string SlotKey(const std::string& name) {
  std::string key;
  // Converting UTF-8 to itself changes nothing but stops at the first invalid byte, so iconv
  // serves as the validator: "A", 0xFF, "%" gives "A%FF%25".
  iconv_t check = iconv_open("UTF-8", "UTF-8");
  if (check == reinterpret_cast<iconv_t>(-1)) {
    // Without a converter every byte is escaped, ASCII too: "A1" becomes "%41%31", still unique.
    for (unsigned char c : name) AppendEscaped(key, c);
    return key;
  }
  char* in = const_cast<char*>(name.data());
  std::size_t left = name.size();
  while (left > 0) {
    char out[256];
    char* end = out;
    std::size_t room = sizeof out;
    const std::size_t done = iconv(check, &in, &left, &end, &room);
    // Kept at once, since the appends below may change errno.
    const int error = errno;
    // What was converted before an error is already in out, so it goes into the key ahead of the
    // escaped byte.
    for (const char* c = out; c < end; ++c) {
      if (*c == '%') {
        key += "%25";
      } else {
        key += *c;
      }
    }
    // E2BIG only says that out is full: the next turn goes on from where in stands.
    if (done == static_cast<std::size_t>(-1) && error != E2BIG) {
      // A byte that starts no UTF-8 character (or an unfinished one at the end).
      AppendEscaped(key, static_cast<unsigned char>(*in));
      ++in;
      --left;
      iconv(check, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(check);
  return key;
}

// "slot" keeps the name's raw bytes, so dump needs the replace error handler; the strict default
// throws on invalid UTF-8.
json TileJson(const events::BoardSlot& slot) {
  // Progress fields count only during a run: percent 0 is then shown, while a negative percent or
  // unit 0 gives null.
  const bool running = slot.state.phase == events::SlotPhase::kRunning;
  return {{"key", SlotKey(slot.slot)},
          {"slot", slot.slot},
          {"label", TextOrNull(slot.label)},
          {"port", TextOrNull(slot.port)},
          {"state", events::StateWord(slot)},
          {"percent", running && slot.percent >= 0 ? json(slot.percent) : json(nullptr)},
          {"unit", running && slot.unit > 0 ? json(slot.unit) : json(nullptr)},
          {"run_id", running ? TextOrNull(slot.runId) : json(nullptr)},
          {"ident", TextOrNull(slot.ident)},
          {"info", TextOrNull(slot.info)},
          {"records_sent", running ? json(slot.status.recordsSent) : json(nullptr)},
          {"records_total", running ? json(slot.status.recordsTotal) : json(nullptr)},
          {"seconds_left", running ? NumberOrNull(slot.status.secondsLeft) : json(nullptr)},
          {"bytes_per_second", running ? NumberOrNull(slot.status.bytesPerSecond) : json(nullptr)},
          {"pulled", slot.state.pulled},
          {"reason", TextOrNull(slot.reason)},
          {"detail", TextOrNull(slot.detail)},
          {"last", slot.hasLast ? ToJson(slot.last) : json(nullptr)},
          {"beside_result", slot.hasLast ? json(BesideResult(slot.last)) : json::array()},
          {"suspect", SuspectJson(slot)},
          {"yield", YieldJson(slot.yield)}};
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
        {"version", started.context.imageVersion},
        {"image_sha256", TextOrNull(started.context.imageSha256)},
        {"records_total", started.recordsTotal},
        {"stopping", board.stopping()},
        {"taking_units", board.recording().takingUnits},
        {"every_slot_fails", board.everySlotFails()},
        {"not_taking_reason",
         board.recording().takingUnits ? json(nullptr) : TextOrNull(board.recording().reason)}}},
      {"tally", board.tally().ToJson(facts.seconds)},
      {"slots", slots}};
}

}  // namespace cli::dashboard
