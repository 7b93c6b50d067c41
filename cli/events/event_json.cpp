/*
 * Turns one station event into one JSON object. ToJson visits the variant, and the event's type
 * picks at compile time both its word (Name) and its Fields overload, whose object is merged into
 * the one holding the word and the time. The two Slot overloads give the fields that events of a
 * slot share, and JsonLine writes the result as text. A type added to Event needs both a Fields
 * overload and a Name specialization before the program builds.
 */
#include "cli/events/event_json.h"

#include <nlohmann/json.hpp>

#include "cli/yield/yield_texts.h"
#include "run/run_activity.h"

namespace cli::events {
namespace {

using nlohmann::json;

// What the run is doing, as a word of the schema.
const char* ActivityWord(int step) {
  // The step is a plain int, so the compiler does not point out a step without a case; such a step
  // reads as "preparing".
  switch (step) {
    case ACTIVITY_PREPARING:
      return "preparing";
    case ACTIVITY_OPENING_PORT:
    // Opening the port, identifying and reading the info share one word, so a consumer sees no
    // change between these three steps.
    case ACTIVITY_IDENTIFYING:
    case ACTIVITY_READING_INFO:
      return "identifying";
    case ACTIVITY_DEVICE_FOUND:
      return "found";
    case ACTIVITY_DOWNLOAD_MODE:
      return "download-mode";
    case ACTIVITY_SENDING_RECORDS:
      return "sending";
    case ACTIVITY_WAITING_FOR_COMPLETION:
      return "completing";
    case ACTIVITY_FINISHED:
      return "finished";
    case ACTIVITY_STOPPED:
      return "stopped";
    default:
      return "preparing";
  }
}

// Keeps the key present with null for an empty text, so consumers can count on the key being
// there.
json TextOrNull(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

// An empty label leaves its key out altogether, unlike the texts that go through TextOrNull.
json Slot(const SlotName& name) {
  json fields = {{"slot", name.slot}};
  if (!name.label.empty()) fields["label"] = name.label;
  return fields;
}

// An event the station made of the slot also says the slot's state after it.
json Slot(const SlotEvent& event) {
  // The cast selects the SlotName overload; without it this function would call itself without
  // end.
  json fields = Slot(static_cast<const SlotName&>(event));
  fields["state"] = StateWord(event.state);
  return fields;
}

// An empty folder means fixed ports: it gives "source" the word "ports" and "folder" null.
json Fields(const StationStarted& e) {
  return {{"source", e.folder.empty() ? "ports" : "folder"},
          {"folder", TextOrNull(e.folder)},
          {"version", e.context.imageVersion},
          {"image_sha256", TextOrNull(e.context.imageSha256)},
          {"records_total", e.recordsTotal},
          {"dashboard", TextOrNull(e.dashboard)}};
}

json Fields(const SlotAdded& e) {
  // For a type derived from SlotEvent, overload resolution prefers the SlotEvent version of Slot,
  // so "state" is included here without being named.
  json fields = Slot(e);
  fields["port"] = e.port;
  return fields;
}

json Fields(const SlotRenamed& e) {
  json fields = Slot(e);
  fields["from"] = e.from;
  return fields;
}

// SlotDropped derives from SlotName directly, so its object carries no "state".
json Fields(const SlotDropped& e) {
  return Slot(e);
}

json Fields(const Plugged& e) {
  json fields = Slot(e);
  fields["serial_port"] = e.serialPort;
  return fields;
}

json Fields(const SlotUnavailable& e) {
  json fields = Slot(e);
  fields["reason"] = e.reason;
  fields["detail"] = TextOrNull(e.detail);
  return fields;
}

json Fields(const SlotAvailable& e) {
  return Slot(e);
}

json Fields(const SlotAlias& e) {
  json fields = Slot(e);
  fields["of"] = e.of;
  return fields;
}

json Fields(const Arrived& e) {
  json fields = Slot(e);
  fields["ident"] = e.ident;
  fields["info"] = e.info;
  return fields;
}

json Fields(const Started& e) {
  json fields = Slot(e);
  fields["unit"] = e.unit;
  fields["run_id"] = e.runId;
  fields["port"] = e.port;
  return fields;
}

json Fields(const Progress& e) {
  json fields = Slot(e);
  fields["unit"] = e.unit;
  fields["run_id"] = e.runId;
  fields["percent"] = e.percent;
  fields["activity"] = ActivityWord(e.status.step);
  fields["records_sent"] = e.status.recordsSent;
  fields["records_total"] = e.status.recordsTotal;
  // A negative rate or time left means not known and becomes null, while 0 stays a real 0.
  fields["bytes_per_second"] =
      e.status.bytesPerSecond >= 0 ? json(e.status.bytesPerSecond) : json(nullptr);
  fields["seconds_left"] = e.status.secondsLeft >= 0 ? json(e.status.secondsLeft) : json(nullptr);
  return fields;
}

// The run as the log keeps it (its one encoding) under `run`; the event's own fields of old are
// taken from it.
json Fields(const Ended& e) {
  const json run = ToJson(e.outcome);
  json fields = Slot(e);
  fields["unit"] = e.unit;
  // Copies just the run fields marked inEnded. The contains test is needed because reading a
  // missing key of a const json is undefined; a field the run lacks is left out here too.
  for (const RunField& field : RunFields()) {
    if (field.inEnded && run.contains(field.key)) fields[field.key] = run[field.key];
  }
  // Set after the loop, so the total time wins should a copied field have the same key.
  fields["seconds"] = e.outcome.totalSeconds;
  fields["run"] = run;
  return fields;
}

json Fields(const Removed& e) {
  json fields = Slot(e);
  fields["during_run"] = e.duringRun;
  return fields;
}

// The run id may be empty here and then becomes null; RecordLost writes its run id as it is.
json Fields(const LogLineLost& e) {
  json fields = Slot(e);
  fields["run_id"] = TextOrNull(e.runId);
  fields["path"] = e.path;
  fields["reason"] = e.reason;
  return fields;
}

json Fields(const RecordLost& e) {
  json fields = Slot(e);
  fields["run_id"] = e.runId;
  fields["path"] = e.path;
  fields["reason"] = e.reason;
  return fields;
}

json Fields(const LineStore& e) {
  return {{"waiting", e.waiting}, {"reason", TextOrNull(e.reason)}, {"set_aside", e.setAside}};
}

json Fields(const Recording& e) {
  return {{"taking_units", e.takingUnits},
          {"reason", TextOrNull(e.reason)},
          {"store_waiting", e.storeWaiting},
          {"log_waiting", e.logWaiting}};
}

json Fields(const SlotSuspect& e) {
  json fields = Slot(e);
  fields["failed_in_a_row"] = e.failedInARow;
  // Starts as an explicit object so that an empty map is written as {}; a default json would be
  // null. The units below start as an array for the same reason.
  json codes = json::object();
  // JSON keys are strings, so CodeKey turns each numeric code into one.
  for (const auto& [code, units] : e.codes) codes[views::CodeKey(code)] = units;
  fields["failed_by_code"] = codes;
  json units = json::array();
  for (const yield::FailedUnit& unit : e.units) {
    // A failure code of 0 means there is none and is written as null.
    units.push_back({{"unit", unit.unit},
                     {"info", TextOrNull(unit.serial)},
                     {"failure_code", unit.code != 0 ? json(unit.code) : json(nullptr)}});
  }
  fields["units"] = units;
  // The language is fixed to English, so the text in the JSON does not vary with the operator's
  // language.
  fields["action"] = yield::Say(yield::YieldText::kCheckSocket, Language::kEnglish);
  return fields;
}

json Fields(const SlotCleared& e) {
  json fields = Slot(e);
  fields["slot_gone"] = e.slotGone;
  return fields;
}

json Fields(const EverySlotFails&) {
  return {{"action", yield::Say(yield::YieldText::kEverySlotFails, Language::kEnglish)}};
}

json Fields(const EverySlotFailsEnded&) {
  // Has to be an empty object, not a default json: ToJson passes it to update(), which throws on
  // null.
  return json::object();
}

json Fields(const OutputDropped& e) {
  return {{"what", e.what}, {"count", e.count}};
}

// Signal number 0 means that no signal caused the stop, and gives null.
json Fields(const Stopping& e) {
  return {{"reason", e.reason},
          {"signal", e.signalNumber != 0 ? json(e.signalNumber) : json(nullptr)}};
}

json Fields(const Stopped& e) {
  return {{"reason", e.reason},
          {"signal", e.signalNumber != 0 ? json(e.signalNumber) : json(nullptr)},
          {"exit_code", e.exitCode},
          {"tally", e.tally.ToJson(e.seconds)}};
}

// Declared without a body on purpose: a type without its own specialization cannot fall back to
// some default word.
template <typename T>
constexpr const char* Name();
// These words are what consumers match on and are not derived from the type names, so renaming a
// type must leave its word alone.
template <>
constexpr const char* Name<StationStarted>() {
  return "station";
}
template <>
constexpr const char* Name<SlotAdded>() {
  return "slot";
}
template <>
constexpr const char* Name<SlotRenamed>() {
  return "renamed";
}
template <>
constexpr const char* Name<SlotDropped>() {
  return "dropped";
}
template <>
constexpr const char* Name<Plugged>() {
  return "plugged";
}
template <>
constexpr const char* Name<SlotUnavailable>() {
  return "unavailable";
}
template <>
constexpr const char* Name<SlotAvailable>() {
  return "available";
}
template <>
constexpr const char* Name<SlotAlias>() {
  return "alias";
}
template <>
constexpr const char* Name<Arrived>() {
  return "arrived";
}
template <>
constexpr const char* Name<Started>() {
  return "started";
}
template <>
constexpr const char* Name<Progress>() {
  return "progress";
}
template <>
constexpr const char* Name<Ended>() {
  return "ended";
}
template <>
constexpr const char* Name<Removed>() {
  return "removed";
}
template <>
constexpr const char* Name<LogLineLost>() {
  return "log_line_lost";
}
template <>
constexpr const char* Name<RecordLost>() {
  return "record_lost";
}
template <>
constexpr const char* Name<LineStore>() {
  return "line_store";
}
template <>
constexpr const char* Name<Recording>() {
  return "recording";
}
template <>
constexpr const char* Name<SlotSuspect>() {
  return "slot_suspect";
}
template <>
constexpr const char* Name<SlotCleared>() {
  return "slot_cleared";
}
template <>
constexpr const char* Name<EverySlotFails>() {
  return "every_slot_fails";
}
template <>
constexpr const char* Name<EverySlotFailsEnded>() {
  return "every_slot_fails_ended";
}
template <>
constexpr const char* Name<OutputDropped>() {
  return "output_dropped";
}
template <>
constexpr const char* Name<Stopping>() {
  return "stopping";
}
template <>
constexpr const char* Name<Stopped>() {
  return "stopped";
}

}  // namespace

json ToJson(const Event& event) {
  return std::visit(
      [](const auto& e) {
        // The time is taken at the conversion, not from the event, so converting the same event
        // twice can give two times. decay_t strips the const reference to reach the type Name is
        // specialized for.
        json line = {{"event", Name<std::decay_t<decltype(e)>>()}, {"time", NowIso8601()}};
        // update() overwrites equal keys, so a Fields overload that set "event" or "time" would
        // replace the values above.
        line.update(Fields(e));
        return line;
      },
      event);
}

// Indent -1 keeps everything on one line, and newlines inside strings are escaped, so one event
// stays one line. The replace handler matters because the default one throws on invalid UTF-8.
std::string JsonLine(const Event& event) {
  return ToJson(event).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace cli::events
