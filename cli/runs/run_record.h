// One record of a device run: every fact the front end keeps of it, described once as a table of
// fields (RunFields()) from which each view of a run comes: the log line, the `run` object of the
// `ended` event, of a tile and of a worker's report, the store's and the line's columns and their
// migrations, the store's INSERT, --history's table, CSV and JSON and its filters, and what the
// station's screen row and the dashboard's tile show beside a result. Adding a field is its member
// here and its row in the table (run_record.cpp); a field found in the others (the serial in the
// information line) comes with how it is found, and any option it needs with that table's
// options (RecordOptions()).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace cli {

enum class RunResult { kOk, kFailed, kNoDevice, kInterrupted };

// What an interrupted run left on the device: the download had not started (the download-mode
// command not sent), it had (the image is incomplete), or the device had reported completion.
enum class DeviceFirmware { kNotTold, kUnchanged, kIncomplete, kComplete };

struct RunRecord {
  std::string time;                     // ISO 8601 with zone, when the run started
  std::string port;                     // where the device was found; empty when none was
  std::vector<std::string> candidates;  // the ports tried, in order
  std::string ident;                    // the answer to ati4 (or ati2)
  std::string info;                     // the answer to ati3
  int recordsTotal = 0;
  int recordsSent = 0;
  RunResult result = RunResult::kFailed;
  int failureCode = 0;                                 // 0: none
  int signalNumber = 0;                                // the signal that interrupted the run
  DeviceFirmware firmware = DeviceFirmware::kNotTold;  // told for an interrupted run
  std::string note;    // what else went wrong (a worker that vanished)
  std::string slot;    // the station's slot the unit was in; empty elsewhere
  std::string label;   // the slot's label (--labels); empty when it has none
  std::string runId;   // a UUID that ties the run's events, its log line and its record
  std::string serial;  // the unit's serial number, from its information line; empty: none
  // Seconds of each stage; negative when the stage was not reached.
  double detectionSeconds = -1;
  double transferSeconds = -1;
  double completionSeconds = -1;
  double totalSeconds = 0;
};

// What every record of this process shares beside the run itself: where and with what image it
// was written. The log line has the host and the image; the store's rows the station, the image
// and this program's version.
struct RecordContext {
  std::string station;         // --station-name, the host name by default
  std::string imageVersion;    // "1.10", or "unknown"
  std::string imageSha256;     // of the record lines as sent
  std::string programVersion;  // this program's
  std::string host;            // the host name; empty when it could not be read
  std::string serialPattern;   // --serial-pattern: where the information line has the serial
};

// What a field is, for the stores: each keeps it in the type it has for it.
enum class FieldType {
  kText,
  kId,     // the run's UUID (the line's primary key)
  kCount,  // a whole number
  kReal,
  kList,   // a list of texts, kept as JSON
  kStart,  // when the run started (the record's time, kept in UTC)
  kEnd,    // when it ended: its start and its total seconds
};

// A field's value as the stores take it: null, text, a whole or a real number. kStart is the
// record's time as written, kEnd the run's total seconds: each store makes its own time of them.
using FieldValue = std::variant<std::monostate, std::string, std::int64_t, double>;

struct RunField {
  const char* column;  // the stores' column, --history's CSV and JSON key; nullptr: not stored
  const char* key;     // the log line's key ("seconds.total": within "seconds"); nullptr: none
  bool inRun;          // in the `run` object (the record's own; the others are the context's)
  bool inEnded;        // also at the top of the `ended` event, under `key`
  FieldType type;
  bool nullable;
  bool indexed;    // both stores keep an index of it (runs_<column>)
  int storeSince;  // the store's schema version that added the column (1: the first)
  int lineSince;   // the line's
  // --history's table: where the column stands (ascending; 0: not shown) and its heading.
  int shownAt;
  const char* heading;
  // The run's value, as the log line writes it (with the key) and as the stores take it.
  nlohmann::json (*json)(const RunRecord&, const RecordContext&);
  FieldValue (*stored)(const RunRecord&, const RecordContext&);
  // Reads the field back from the log line or the `run` object; nullptr for the context's.
  void (*read)(const nlohmann::json& value, RunRecord*);
  // The table's cell from a row of --history (keyed by column); nullptr: the column's own value.
  std::string (*cell)(const nlohmann::json& row);
  // Finds the field in the run's other facts with the context's settings (the serial in the
  // information line); nullptr: the run tells it itself.
  void (*find)(RunRecord*, const RecordContext&) = nullptr;
  // Shown beside the result of the unit whose result a slot shows: on the station's screen row
  // and on the dashboard's tile, under the label.
  bool besideResult = false;
};

// An option of the command line that belongs to the record: a setting of its context
// (--serial-pattern) or a filter of --history by a column's exact value (--serial). The options'
// table (cli/options/) takes them with their help, in the order they are here.
struct RecordOption {
  const char* name;         // "--serial-pattern"
  const char* placeholder;  // "REGEX"
  // The help in English and in Japanese; lines after the first start with a newline.
  const char* help;
  const char* helpJapanese;
  // A setting: where its value goes; nullptr for a filter.
  std::string RecordContext::*setting;
  // A setting: why a value cannot be used (empty: it can); nullptr: any value can.
  std::string (*problem)(const std::string& value);
  // A filter: the column whose value must be the option's exactly; nullptr for a setting.
  const char* column;
};

// Every field, in the order of the stores' columns and --history's CSV.
std::span<const RunField> RunFields();
// The stored fields' columns, in that order.
const std::vector<std::string>& RunColumns();
// The field of `column`, or nullptr.
const RunField* FieldOf(const std::string& column);
// The newest schema version a field's column came with: the store's, the line's.
int NewestStoreColumns();
int NewestLineColumns();

// The record's options of the command line: its settings, then --history's filters.
std::span<const RecordOption> RecordOptions();
// The key of a setting in the context's JSON: its name without "--", with '_' for '-'.
std::string SettingKey(const RecordOption& option);

// Fills the fields found in the run's other facts (RunField::find).
void FindFields(RunRecord* record, const RecordContext& context);
// The texts of the fields shown beside the run's result (RunField::besideResult) that it has.
std::vector<std::string> BesideResult(const RunRecord& record);

// The `run` object: the record as its log line has it, without the context's fields.
nlohmann::json ToJson(const RunRecord& record);
// The log line's object: the run and the context's fields (host, image).
nlohmann::json LogJson(const RunRecord& record, const RecordContext& context);
// Reads a `run` object or a log line; false when it is no run's (no result).
bool FromJson(const nlohmann::json& object, RunRecord* record);

// The context as one value for a worker, and back; false for an object that is none.
nlohmann::json ToJson(const RecordContext& context);
bool FromJson(const nlohmann::json& object, RecordContext* context);

// Every device was written as the output says, but the log lacks a line: a script can tell that
// from a failed download (1).
constexpr int kExitLogLineMissing = 3;

// The failure of the line to the device: a write that did not go out, a unit taken out mid-run.
constexpr int kLineFailedCode = 12;

const char* ResultName(RunResult result);
// "unchanged", "incomplete", "complete"; nullptr for kNotTold.
const char* FirmwareName(DeviceFirmware firmware);
// The process's exit code for a run that ended so: 0 ok, 1 failed or no device, 128 + the signal.
int ExitCodeOf(const RunRecord& record);
// "2026-12-16T19:20:03.123+00:00"
std::string NowIso8601();

}  // namespace cli
