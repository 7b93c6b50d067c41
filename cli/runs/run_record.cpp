/*
 * Describes a run's fields in one table, kFields, and derives the JSON forms, the store's column
 * list and the read-back from it. Each row holds small functions that take the value out of a
 * RunRecord or its RecordContext and, for some rows, put it back; Encode and FromJson walk the
 * rows and let Put and At resolve dotted keys such as "seconds.total". kOptions does the same for
 * command-line settings, which travel in the context's JSON. FindFields has to run before a record
 * is encoded if its derived fields are to appear. Both tables are constant, so calls share no
 * changing state.
 */
#include "cli/runs/run_record.h"

#include <nlohmann/json.hpp>

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>

#include "cli/encoding/valid_utf8.h"

namespace cli {
namespace {

using nlohmann::json;

// A field the log line leaves out (rather than writing null).
const json kLeftOut = json(json::value_t::discarded);

// Text as every record keeps it (the log, the events, the store): valid UTF-8.
json TextOrNull(const std::string& text) {
  // Null keeps the key in the line, so a reader sees that the field was empty; TextOrLeftOut drops
  // the key instead. Text() reads both back as an empty string.
  if (text.empty()) return nullptr;
  return ValidUtf8(text);
}
json TextOrLeftOut(const std::string& text) {
  // The discarded value is only a mark for Put, which returns without adding the key. It must not
  // be put into an object by other means.
  if (text.empty()) return kLeftOut;
  return ValidUtf8(text);
}
json SecondsOrNull(double seconds) {
  // Negative means the stage was not reached. SecondsFrom turns the null back into -1, so the
  // value survives the round trip.
  if (seconds < 0) return nullptr;
  return seconds;
}

// For columns that always hold a text: an empty string stays an empty string here, where
// StoredOrNull gives no value.
FieldValue Stored(const std::string& text) {
  return ValidUtf8(text);
}
FieldValue StoredOrNull(const std::string& text) {
  // std::monostate is the "no value" state of a FieldValue.
  if (text.empty()) return std::monostate{};
  return ValidUtf8(text);
}
FieldValue StoredNumberOrNull(int number) {
  // For numbers where 0 means none, such as the failure code and the signal. The record counts do
  // not go through here, because 0 records sent is a real value.
  if (number == 0) return std::monostate{};
  // The explicit 64-bit type selects the integer alternative of FieldValue without a conversion
  // from int being chosen for it.
  return std::int64_t{number};
}
FieldValue StoredSecondsOrNull(double seconds) {
  if (seconds < 0) return std::monostate{};
  return seconds;
}

// The field readers get null for a key that is not there, so this check also covers missing
// fields: they become an empty text and do not throw.
std::string Text(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}
// A real such as 3.0 is not an integer to the JSON library and gives 0, as null and text do.
int Number(const json& value) {
  return value.is_number_integer() ? value.get<int>() : 0;
}
// Gives -1, the mark of a stage not reached, for null or a wrong type. The reader of the total
// raises that to 0.
double SecondsFrom(const json& value) {
  return value.is_number() ? value.get<double>() : -1;
}

// --history's cells that join two columns.
std::string Cell(const json& row, const char* column) {
  // A column missing from the row and one holding null both give an empty cell.
  if (!row.contains(column) || row[column].is_null()) return {};
  const json& value = row[column];
  // Text is taken without JSON quotes; other types are printed as JSON. The replace handler puts a
  // substitute character for invalid UTF-8 inside a nested value, where dump() would otherwise
  // throw.
  return value.is_string() ? ValidUtf8(value.get<std::string>())
                           : value.dump(-1, ' ', false, json::error_handler_t::replace);
}
std::string ResultCell(const json& row) {
  std::string result = Cell(row, "result");
  // A row without a failure code holds null here, so the cell is the result alone.
  if (row.contains("failure_code") && row["failure_code"].is_number_integer()) {
    char text[8];
    // Code 12 after "failed" gives "failed 012". The buffer has room for the space and six digits;
    // snprintf cuts off anything longer.
    std::snprintf(text, sizeof text, " %03d", row["failure_code"].get<int>());
    result += text;
  }
  return result;
}
std::string RecordsCell(const json& row) {
  // Shows sent before total, as "40/120". A null on either side leaves that side empty, but the
  // slash stays.
  return Cell(row, "records_sent") + "/" + Cell(row, "records_total");
}

// The unit's serial number in its information line: the first capture group of the first match
// of the pattern (ECMAScript), or without a group the whole match; empty for no pattern or no
// match.
void FindSerial(RunRecord* r, const RecordContext& c) {
  // Cleared before the early returns, so a record used again does not keep a serial from an
  // earlier information line or pattern.
  r->serial.clear();
  if (c.serialPattern.empty()) return;
  try {
    const std::regex serial(c.serialPattern, std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_search(r->info, match, serial)) return;
    // match[0] is the whole match and groups start at 1, so size() is above 1 when the pattern has
    // a group. With "SN([0-9]+)" the line "unit SN123" gives "123"; with "SN[0-9]+" it gives
    // "SN123". A group that took no part in the match gives an empty serial, not the whole match.
    r->serial = match.size() > 1 ? match[1].str() : match[0].str();
  } catch (const std::regex_error&) {
    // refused at the start (SerialPatternProblem)
  }
}

// Compiling the pattern is the whole test: the text of the exception is the answer, and an empty
// text means it compiles. The grammar flag has to stay the same as in FindSerial, which swallows
// the exception and would leave the serial empty for a pattern accepted only here. An empty
// pattern compiles too.
std::string SerialPatternProblem(const std::string& pattern) {
  try {
    const std::regex serial(pattern, std::regex::ECMAScript);
    return {};
  } catch (const std::regex_error& error) {
    return error.what();
  }
}

using R = const RunRecord&;
using C = const RecordContext&;

// The fields, in the order of the stores' columns (and so of --history's CSV and JSON). A field
// added later comes with the schema versions that add it (nullable: old rows hold null).
const RunField kFields[] = {
    {"run_id", "run_id", true, true, FieldType::kId, false, false, 1, 1, 0, nullptr,
     [](R r, C) { return TextOrLeftOut(r.runId); }, [](R r, C) { return Stored(r.runId); },
     [](const json& v, RunRecord* r) { r->runId = Text(v); }, nullptr},
    {"station", nullptr, false, false, FieldType::kText, false, false, 1, 1, 20, "station", nullptr,
     [](R, C c) { return Stored(c.station); }, nullptr, nullptr},
    {"slot", "slot", true, false, FieldType::kText, true, false, 1, 1, 30, "slot",
     [](R r, C) { return TextOrLeftOut(r.slot); }, [](R r, C) { return StoredOrNull(r.slot); },
     [](const json& v, RunRecord* r) { r->slot = Text(v); }, nullptr},
    {"label", "label", true, false, FieldType::kText, true, false, 1, 1, 0, nullptr,
     [](R r, C) { return TextOrLeftOut(r.label); }, [](R r, C) { return StoredOrNull(r.label); },
     [](const json& v, RunRecord* r) { r->label = Text(v); }, nullptr},
    {"port", "port", true, false, FieldType::kText, true, false, 1, 1, 0, nullptr,
     [](R r, C) { return TextOrNull(r.port); }, [](R r, C) { return StoredOrNull(r.port); },
     [](const json& v, RunRecord* r) { r->port = Text(v); }, nullptr},
    {"candidates", "candidates", true, false, FieldType::kList, false, false, 1, 1, 0, nullptr,
     [](R r, C) {
       // Starts as an array, so a run without candidates is written as [] and not as null.
       json list = json::array();
       for (const std::string& candidate : r.candidates) list.push_back(ValidUtf8(candidate));
       return list;
     },
     [](R r, C) -> FieldValue {
       // The store gets the list as one text, a JSON array such as ["a","b"], while the log line
       // holds a real array. Invalid UTF-8 is replaced here during the dump, so the strings need
       // no ValidUtf8 first.
       return json(r.candidates).dump(-1, ' ', false, json::error_handler_t::replace);
     },
     [](const json& v, RunRecord* r) {
       // Emptied before the type check, so a missing list leaves no candidates from what the
       // record held before.
       r->candidates.clear();
       if (!v.is_array()) return;
       for (const json& c : v) {
         if (c.is_string()) r->candidates.push_back(c.get<std::string>());
       }
     },
     nullptr},
    {"ident", "ident", true, true, FieldType::kText, true, false, 1, 1, 0, nullptr,
     [](R r, C) { return TextOrNull(r.ident); }, [](R r, C) { return StoredOrNull(r.ident); },
     [](const json& v, RunRecord* r) { r->ident = Text(v); }, nullptr},
    {"info", "info", true, true, FieldType::kText, true, false, 1, 1, 40, "unit",
     [](R r, C) { return TextOrNull(r.info); }, [](R r, C) { return StoredOrNull(r.info); },
     [](const json& v, RunRecord* r) { r->info = Text(v); }, nullptr},
    {"serial", "serial", true, true, FieldType::kText, true, true, 3, 2, 45, "serial",
     [](R r, C) { return TextOrNull(r.serial); }, [](R r, C) { return StoredOrNull(r.serial); },
     [](const json& v, RunRecord* r) { r->serial = Text(v); }, nullptr, FindSerial, true},
    {"image_version", "version", false, false, FieldType::kText, false, false, 1, 1, 60, "image",
     [](R, C c) { return json(c.imageVersion); }, [](R, C c) { return Stored(c.imageVersion); },
     nullptr, nullptr},
    {"image_sha256", "image_sha256", false, false, FieldType::kText, true, false, 1, 1, 0, nullptr,
     [](R, C c) { return c.imageSha256.empty() ? json(nullptr) : json(c.imageSha256); },
     [](R, C c) { return StoredOrNull(c.imageSha256); }, nullptr, nullptr},
    {"records_total", "records_total", true, true, FieldType::kCount, false, false, 1, 1, 0,
     nullptr, [](R r, C) { return json(r.recordsTotal); },
     [](R r, C) -> FieldValue { return std::int64_t{r.recordsTotal}; },
     [](const json& v, RunRecord* r) { r->recordsTotal = Number(v); }, nullptr},
    {"records_sent", "records_sent", true, true, FieldType::kCount, false, false, 1, 1, 70,
     "records", [](R r, C) { return json(r.recordsSent); },
     [](R r, C) -> FieldValue { return std::int64_t{r.recordsSent}; },
     [](const json& v, RunRecord* r) { r->recordsSent = Number(v); }, RecordsCell},
    {"result", "result", true, true, FieldType::kText, false, false, 1, 1, 50, "result",
     [](R r, C) { return json(ResultName(r.result)); },
     [](R r, C) -> FieldValue { return std::string(ResultName(r.result)); },
     [](const json& v, RunRecord* r) {
       // The default for "failed" and for any unknown name, which is why kFailed is not in the
       // list below.
       r->result = RunResult::kFailed;
       for (const RunResult result :
            {RunResult::kOk, RunResult::kNoDevice, RunResult::kInterrupted}) {
         if (Text(v) == ResultName(result)) r->result = result;
       }
     },
     ResultCell},
    {"failure_code", "failure_code", true, true, FieldType::kCount, true, false, 1, 1, 0, nullptr,
     [](R r, C) { return r.failureCode != 0 ? json(r.failureCode) : json(nullptr); },
     [](R r, C) { return StoredNumberOrNull(r.failureCode); },
     [](const json& v, RunRecord* r) { r->failureCode = Number(v); }, nullptr},
    {"firmware", "firmware", true, true, FieldType::kText, true, false, 1, 1, 0, nullptr,
     [](R r, C) {
       // Null for kNotTold, so it is tested before a string or json is made of it. The log line
       // then lacks the key, and the store gets no value.
       const char* name = FirmwareName(r.firmware);
       return name != nullptr ? json(name) : kLeftOut;
     },
     [](R r, C) -> FieldValue {
       const char* name = FirmwareName(r.firmware);
       if (name == nullptr) return std::monostate{};
       return std::string(name);
     },
     [](const json& v, RunRecord* r) {
       // Stays so when the key is missing or the name unknown. kNotTold cannot be in the list
       // below, as its null name must not be compared with a string.
       r->firmware = DeviceFirmware::kNotTold;
       for (const DeviceFirmware firmware :
            {DeviceFirmware::kUnchanged, DeviceFirmware::kIncomplete, DeviceFirmware::kComplete}) {
         if (Text(v) == FirmwareName(firmware)) r->firmware = firmware;
       }
     },
     nullptr},
    {"signal", "signal", true, false, FieldType::kCount, true, false, 1, 1, 0, nullptr,
     [](R r, C) { return r.signalNumber != 0 ? json(r.signalNumber) : kLeftOut; },
     [](R r, C) { return StoredNumberOrNull(r.signalNumber); },
     [](const json& v, RunRecord* r) { r->signalNumber = Number(v); }, nullptr},
    {"note", "note", true, true, FieldType::kText, true, false, 1, 1, 0, nullptr,
     [](R r, C) { return TextOrLeftOut(r.note); }, [](R r, C) { return StoredOrNull(r.note); },
     [](const json& v, RunRecord* r) { r->note = Text(v); }, nullptr},
    {"started_at", "time", true, false, FieldType::kStart, false, true, 1, 1, 10, "started (UTC)",
     [](R r, C) { return json(ValidUtf8(r.time)); }, [](R r, C) { return StoredOrNull(r.time); },
     [](const json& v, RunRecord* r) { r->time = Text(v); }, nullptr},
    {"ended_at", nullptr, false, false, FieldType::kEnd, false, false, 1, 1, 0, nullptr, nullptr,
     [](R r, C) -> FieldValue { return std::max(0.0, r.totalSeconds); }, nullptr, nullptr},
    {"detection_seconds", "seconds.detection", true, false, FieldType::kReal, true, false, 1, 1, 0,
     nullptr, [](R r, C) { return SecondsOrNull(r.detectionSeconds); },
     [](R r, C) { return StoredSecondsOrNull(r.detectionSeconds); },
     [](const json& v, RunRecord* r) { r->detectionSeconds = SecondsFrom(v); }, nullptr},
    {"transfer_seconds", "seconds.transfer", true, false, FieldType::kReal, true, false, 1, 1, 0,
     nullptr, [](R r, C) { return SecondsOrNull(r.transferSeconds); },
     [](R r, C) { return StoredSecondsOrNull(r.transferSeconds); },
     [](const json& v, RunRecord* r) { r->transferSeconds = SecondsFrom(v); }, nullptr},
    {"completion_seconds", "seconds.completion", true, false, FieldType::kReal, true, false, 1, 1,
     0, nullptr, [](R r, C) { return SecondsOrNull(r.completionSeconds); },
     [](R r, C) { return StoredSecondsOrNull(r.completionSeconds); },
     [](const json& v, RunRecord* r) { r->completionSeconds = SecondsFrom(v); }, nullptr},
    {"total_seconds", "seconds.total", true, false, FieldType::kReal, false, false, 1, 1, 0,
     nullptr, [](R r, C) { return json(r.totalSeconds); },
     [](R r, C) -> FieldValue { return r.totalSeconds; },
     [](const json& v, RunRecord* r) { r->totalSeconds = std::max(0.0, SecondsFrom(v)); }, nullptr},
    {"program_version", nullptr, false, false, FieldType::kText, false, false, 1, 1, 0, nullptr,
     nullptr, [](R, C c) { return Stored(c.programVersion); }, nullptr, nullptr},
    {nullptr, "host", false, false, FieldType::kText, false, false, 0, 0, 0, nullptr,
     [](R, C c) { return json(c.host); }, nullptr, nullptr, nullptr},
};

// The settings (into the context), then the filters of --history, each where the help shows it.
const RecordOption kOptions[] = {
    {"--serial-pattern", "REGEX",
     "the unit's serial number: the first group of REGEX\n(ECMAScript; else its whole match) in "
     "the unit line",
     "ユニットのシリアル番号: 情報行での REGEX (ECMAScript)\nの最初のグループ (なければ一致全体)",
     &RecordContext::serialPattern, SerialPatternProblem, nullptr},
    {"--serial", "TEXT", "with --history: runs of the unit with serial TEXT",
     "--history で、シリアル番号が TEXT のユニットの実行", nullptr, nullptr, "serial"},
};

// The value at a key of the log line ("seconds.total" within "seconds"); null when not there.
json At(const json& object, const std::string& key) {
  // For "seconds.total" the dot is at 7: the head is "seconds" and the rest, "total", is looked up
  // inside it. Without a dot find() gives npos, and substr(0, npos) is the whole key.
  const std::size_t dot = key.find('.');
  const std::string head = key.substr(0, dot);
  // contains() is false for anything but an object, so a document of another type also ends in
  // null.
  if (!object.contains(head)) return nullptr;
  if (dot == std::string::npos) return object[head];
  // The check keeps a wrong type under the head, such as "seconds": 5, from being searched as an
  // object.
  return object[head].is_object() ? At(object[head], key.substr(dot + 1)) : json(nullptr);
}

// Adds a value under a key that may be dotted, the counterpart of At. The object must be a JSON
// object or null, since operator[] throws on other types.
void Put(json* object, const std::string& key, const json& value) {
  // Comes before any operator[], which would create the key; a field left out thus leaves no
  // trace, not even an empty parent.
  if (value.is_discarded()) return;
  const std::size_t dot = key.find('.');
  if (dot == std::string::npos) {
    (*object)[key] = value;
    return;
  }
  // operator[] makes a null at a head not seen yet, and the inner call turns it into an object.
  // The next field with the same head finds that object, so "seconds.detection" and
  // "seconds.transfer" end up side by side in one "seconds".
  Put(&(*object)[key.substr(0, dot)], key.substr(dot + 1), value);
}

// Builds the object for both ToJson and LogJson. Without the context, rows not marked inRun are
// skipped, so an empty context does not show up as empty fields.
json Encode(const RunRecord& record, const RecordContext& context, bool withContext) {
  json object = json::object();
  for (const RunField& field : kFields) {
    // A row may lack a key or a json function when it exists only as a column; the null test has
    // to come before the call below.
    if (field.key == nullptr || field.json == nullptr || (!field.inRun && !withContext)) continue;
    Put(&object, field.key, field.json(record, context));
  }
  return object;
}

}  // namespace

// The span points into the static table and stays valid for the whole run of the program.
std::span<const RunField> RunFields() {
  return kFields;
}

// The names come in table order, so moving a row of kFields moves the column too. The list is
// built on the first call and shared by later ones; C++ makes that first call safe between
// threads.
const std::vector<std::string>& RunColumns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> names;
    for (const RunField& field : kFields) {
      // Rows that exist only in the log line, such as the host, have no column and are passed
      // over.
      if (field.column != nullptr) names.push_back(field.column);
    }
    return names;
  }();
  return columns;
}

// The highest storeSince in the table, and at least 1. A new row with a higher number raises it
// with no change here.
int NewestStoreColumns() {
  int newest = 1;
  for (const RunField& field : kFields) newest = std::max(newest, field.storeSince);
  return newest;
}

// The same for lineSince, which is counted apart from the store: a field may have entered the two
// at different versions.
int NewestLineColumns() {
  int newest = 1;
  for (const RunField& field : kFields) newest = std::max(newest, field.lineSince);
  return newest;
}

std::span<const RecordOption> RecordOptions() {
  return kOptions;
}

// "--serial-pattern" loses its first two characters and becomes "serial_pattern". The name must
// start with the two dashes. Both directions of the context's JSON use this key, so renaming an
// option also renames its key, and a context written under the old name then reads as empty.
std::string SettingKey(const RecordOption& option) {
  std::string key = std::string(option.name).substr(2);
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

// Fills the fields worked out from others, as the serial is from the information line, so the
// record's info has to be set first. Encode does not call this: a record encoded earlier carries
// the serial as null.
void FindFields(RunRecord* record, const RecordContext& context) {
  for (const RunField& field : kFields) {
    if (field.find != nullptr) field.find(record, context);
  }
}

std::vector<std::string> BesideResult(const RunRecord& record) {
  std::vector<std::string> texts;
  for (const RunField& field : kFields) {
    if (!field.besideResult || field.json == nullptr) continue;
    // The context is empty here, so only fields that take their value from the record itself have
    // something to show.
    const json value = field.json(record, RecordContext{});
    // Text is taken without quotes and numbers as JSON prints them. A null or left-out value is
    // neither, so an empty field adds nothing to the list.
    if (value.is_string()) texts.push_back(value.get<std::string>());
    if (value.is_number()) texts.push_back(value.dump());
  }
  return texts;
}

// Looks up by column name, not by the log line's key: "started_at" is found, "time" is not. Gives
// null for an unknown name; otherwise the pointer is into the static table and needs no freeing.
const RunField* FieldOf(const std::string& column) {
  for (const RunField& field : kFields) {
    if (field.column != nullptr && column == field.column) return &field;
  }
  return nullptr;
}

json ToJson(const RunRecord& record) {
  return Encode(record, RecordContext{}, false);
}

// Unlike ToJson this adds the context's fields, such as the host and the image. FromJson can read
// the result too, but it ignores those fields, since their rows have no reader.
json LogJson(const RunRecord& record, const RecordContext& context) {
  return Encode(record, context, true);
}

bool FromJson(const json& object, RunRecord* record) {
  // The result is the one field that must be there; without it the record is left as it was.
  if (!object.is_object() || !object.contains("result") || !object["result"].is_string()) {
    return false;
  }
  for (const RunField& field : kFields) {
    // At gives null for a missing key, and the readers turn null into their defaults. Each field
    // with a reader is therefore overwritten, and lines written before a field existed can still
    // be read.
    if (field.key != nullptr && field.read != nullptr) field.read(At(object, field.key), record);
  }
  return true;
}

json ToJson(const RecordContext& c) {
  json object = {{"host", c.host},
                 {"station", c.station},
                 {"image_version", c.imageVersion},
                 {"image_sha256", c.imageSha256},
                 {"program_version", c.programVersion}};
  for (const RecordOption& option : kOptions) {
    // The setting is a pointer to a member of RecordContext. Options without one, such as the
    // --serial filter, are not part of the context.
    if (option.setting != nullptr) object[SettingKey(option)] = c.*option.setting;
  }
  return object;
}

// Only a document that is not an object is refused. A missing or non-string entry sets its member
// to an empty text, so nothing of the old context remains in the members read here.
bool FromJson(const json& object, RecordContext* c) {
  if (!object.is_object()) return false;
  c->host = Text(At(object, "host"));
  c->station = Text(At(object, "station"));
  c->imageVersion = Text(At(object, "image_version"));
  c->imageSha256 = Text(At(object, "image_sha256"));
  c->programVersion = Text(At(object, "program_version"));
  for (const RecordOption& option : kOptions) {
    if (option.setting != nullptr) c->*option.setting = Text(At(object, SettingKey(option)));
  }
  return true;
}

// These names go into the log line and the store and are compared when a record is read. If one
// changes, lines that hold the old name read as failed.
const char* ResultName(RunResult result) {
  switch (result) {
    case RunResult::kOk:
      return "ok";
    case RunResult::kFailed:
      return "failed";
    case RunResult::kNoDevice:
      return "no-device";
    case RunResult::kInterrupted:
      return "interrupted";
  }
  return "failed";
}

// Gives null for kNotTold, which the callers above test for.
const char* FirmwareName(DeviceFirmware firmware) {
  switch (firmware) {
    case DeviceFirmware::kUnchanged:
      return "unchanged";
    case DeviceFirmware::kIncomplete:
      return "incomplete";
    case DeviceFirmware::kComplete:
      return "complete";
    case DeviceFirmware::kNotTold:
      break;
  }
  return nullptr;
}

std::string NowIso8601() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);  // +0900
  const std::string z = zone;
  char text[64];
  // Microseconds are cut to milliseconds, not rounded: 123999 gives ".123". Rounding could reach
  // 1000 and would need a carry into the seconds.
  std::snprintf(text, sizeof text, "%s.%03d%s:%s", base, static_cast<int>(now.tv_usec / 1000),
                z.substr(0, 3).c_str(), z.substr(3).c_str());
  return text;
}

int ExitCodeOf(const RunRecord& record) {
  switch (record.result) {
    case RunResult::kOk:
      return 0;
    case RunResult::kInterrupted:
      // SIGTERM (15) gives 143. With signalNumber left at 0 the code is 128, which still differs
      // from a failure's 1.
      return 128 + record.signalNumber;
    case RunResult::kFailed:
    case RunResult::kNoDevice:
      break;
  }
  return 1;
}

}  // namespace cli
