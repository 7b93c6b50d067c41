// The station's own store of runs: a SQLite file, one row per run and an outbox row for the line's
// store, written in one transaction. WAL with synchronous=FULL: a run that has been reported is on
// disk. Whoever writes a run's log line also records it (the worker; its parent for a worker that
// vanished); a run already recorded (its run_id) is left as it is, so each is there exactly once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/runs/run_outcome.h"
#include "cli/store/sqlite.h"

namespace cli::store {

// What every row carries beside the run itself.
struct StoreContext {
  std::string station;         // --station-name, the host name by default
  std::string imageVersion;    // "1.10" or "unknown"
  std::string imageSha256;     // of the record lines as sent
  std::string programVersion;  // this program's
};

// The columns of a run, in the order of every export (the line's table has the same).
const std::vector<std::string>& RunColumns();

// The schema this program writes.
constexpr int kSchemaVersion = 1;

class RunStore {
 public:
  // Opens the file (creating it, and with `makeFolder` its folder) and brings its schema up to
  // date in a transaction, waiting for the write lock at most `lockWaitMilliseconds` (longer is
  // another program holding it). Empty, or a text for the operator: not a SQLite file, locked by
  // another program, a newer schema, cannot be created.
  std::string Open(const std::string& path, bool makeFolder = false,
                   int lockWaitMilliseconds = 1000);
  // Opens for reading only (--history): the file must exist with a schema this program knows.
  std::string OpenForReading(const std::string& path);
  bool IsOpen() const { return db_.IsOpen(); }
  const std::string& Path() const { return path_; }

  // The run and its outbox row in one transaction. Empty when recorded (or there already), else
  // the reason (No space left on device, ...).
  std::string Record(const RunOutcome& outcome, const StoreContext& context);

  Database& database() { return db_; }

 private:
  std::string Prepare(bool migrate);

  Database db_;
  std::string path_;
};

// The filter of --history. Empty fields do not filter.
struct HistoryFilter {
  std::string unit;   // a part of the unit's information line, verbatim
  std::string since;  // a time SQLite understands; without a zone, local time
  std::string until;
  std::string result;  // ok, failed, no-device, interrupted, or a failure code (009)
};

// Rows as JSON objects keyed by RunColumns(), oldest first; an error text instead when the query
// failed or a time could not be read.
struct HistoryRows {
  std::vector<nlohmann::json> rows;
  std::string error;
};
HistoryRows QueryHistory(RunStore& store, const HistoryFilter& filter);
// The same query, each row handed over as it comes (columns in RunColumns() order); empty, or the
// error text.
std::string ForEachRun(RunStore& store, const HistoryFilter& filter,
                       const std::function<void(const Statement&)>& take);

// The folder of the default store: $STATE_DIRECTORY under systemd (StateDirectory=), else
// $XDG_STATE_HOME/q57tm3dl, else ~/.local/state/q57tm3dl.
std::string DefaultStorePath();

// The run's result filter as SQL values: the result name, or a failure code; false for neither.
bool ParseResultFilter(const std::string& text, std::string* result, int* code);

}  // namespace cli::store
