// The station's own store of runs: a SQLite file, one row per run and an outbox row for the line's
// store, written in one transaction. WAL with synchronous=FULL: a run that has been reported is on
// disk. Whoever writes a run's log line also records it (the worker; its parent for a worker that
// vanished); a run already recorded (its run_id) is left as it is, so each is there exactly once.
// A run's start is recorded too, as a row that reads as interrupted ("no end was recorded") until
// its end takes its place: a run whose end never came is found, never missing.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/runs/run_record.h"
#include "cli/store/sqlite.h"

namespace cli::store {

// The newest schema version that changed more than the record's columns (its tables, triggers).
constexpr int kNewestTablesVersion = 2;
// The schema this program writes: the newest of that and of the record's columns.
int SchemaVersion();

// A run to record, with what its row carries beside it.
struct StoredRun {
  RunRecord outcome;
  RecordContext context;
  bool start = false;  // its start's row (as RecordStart writes it), not its end
};

// The note of a run whose start is recorded and whose end is not (yet).
constexpr const char* kNoEndNote = "no end was recorded";

class RunStore {
 public:
  // Opens the file (creating it, and with `makeFolder` its folder) and brings its schema up to
  // date in a transaction, waiting for the write lock at most `lockWaitMilliseconds` (longer is
  // another program holding it). Empty, or a text for the operator: not a SQLite file, no file at
  // all (a FIFO, a device, a folder), one this user may only read, locked by another program, a
  // newer schema, cannot be created.
  std::string Open(const std::string& path, bool makeFolder = false,
                   int lockWaitMilliseconds = 1000);
  // Opens for reading only (--history): the file must exist with a schema this program knows.
  std::string OpenForReading(const std::string& path);
  bool IsOpen() const { return db_.IsOpen(); }
  const std::string& Path() const { return path_; }
  // How long a write waits for another writer's lock from now on; longer fails, and the caller
  // tries again later.
  void SetLockWait(int milliseconds);
  // What PRAGMA quick_check finds wrong (its first findings); empty for a sound store.
  std::string Damage();

  // The run's start: a row that reads as interrupted, with kNoEndNote, until its end replaces it.
  // It waits for its end before it goes to the line. Empty, or the reason.
  std::string RecordStart(const RunRecord& soFar, const RecordContext& context);
  // The run and its outbox row in one transaction. Empty when recorded (or there already), else
  // the reason (No space left on device, ...). Text that is not UTF-8 is made so (ValidUtf8).
  std::string Record(const RunRecord& outcome, const RecordContext& context);
  // Several runs (ends, and starts as RecordStart writes them) in one transaction: all of them,
  // or none and the reason.
  std::string Record(std::span<const StoredRun> runs);
  // The runs of `station` whose start is recorded and whose end never came, their recorder (the
  // station, the supervisor of --each, whose PID the start's row keeps) having ended: they stay
  // interrupted, with kNoEndNote, and go to the line. Runs of a process still alive (another
  // station of the same name on this store) are left. How many; -1 with `error` on failure.
  long EndRunsWithoutEnd(const std::string& station, std::string* error);

  // The path still names the open file. When it does not (moved away, removed), the store goes
  // on in a new file at the path, as Open made the first, and keeps the old one open while its
  // outbox holds runs for the line. True when this call found it so (`error`: the new file could
  // not be opened; the old one goes on).
  bool FollowPath(std::string* error);
  // The outbox to send from first: the moved-away store's while it holds runs, else this one's.
  Database& Outbox();
  // The outbox rows waiting in both; -1 when they cannot be counted.
  long Waiting();

  Database& database() { return db_; }

 private:
  std::string Prepare(bool migrate);
  // One run's rows, inside a transaction, with the statements prepared for it (InsertSql, the
  // outbox's); empty or the reason.
  std::string Insert(Statement& insert, Statement& outbox, const RunRecord& outcome,
                     const RecordContext& context, bool start);

  // The file open as db_, by its device and inode.
  void NoteFile();

  Database db_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  Database moved_;     // moved away while it held runs for the line
  int lockWait_ = -1;  // SetLockWait's, for a new file at the path
};

// The filter of --history. Empty fields do not filter.
struct HistoryFilter {
  std::string unit;   // a part of the unit's information line, verbatim
  std::string since;  // a time HistoryTime reads; without a zone, local time
  std::string until;
  std::string result;  // ok, failed, no-device, interrupted, or a failure code (009)
  // Columns whose value must be the text exactly (--serial): column -> text; empty: no filter.
  std::map<std::string, std::string> exact;
};

// Rows as JSON objects keyed by RunColumns(), oldest first; an error text instead when the query
// failed or a time could not be read.
struct HistoryRows {
  std::vector<nlohmann::json> rows;
  std::string error;
};
HistoryRows QueryHistory(RunStore& store, const HistoryFilter& filter);
// A row of that query as such an object.
nlohmann::json RunRow(const Statement& query);
// The filter's times as the rows keep them (HistoryTime, for both stores alike); empty, or the
// error text.
std::string HistoryTimes(const HistoryFilter& filter, std::string* since, std::string* until);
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
