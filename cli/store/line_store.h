// The line's store: one PostgreSQL that every station of a line copies its runs to. The tables
// are made and migrated by the tool itself, in a transaction under an advisory lock, so stations
// that start together are safe. Runs arrive from a station's outbox in batches with
// INSERT ... ON CONFLICT (run_id) DO NOTHING, and leave the outbox only once the line has them.
#pragma once

#include <functional>
#include <string>

#include "cli/store/postgres.h"
#include "cli/store/run_store.h"

namespace cli::store {

// The line's schema this program writes: the newest of the record's columns.
int LineSchemaVersion();

// Empty when the connection string can be used; else why not: unreadable, or it holds a password
// (ps shows the command line to every user: it belongs in ~/.pgpass, PGPASSFILE or PGPASSWORD).
std::string CheckConninfo(const std::string& conninfo);

// Makes or migrates the tables; empty, or the reason (a newer schema: a clear text).
std::string MigrateLineStore(PgConnection& line);

struct UploadStep {
  long uploaded = 0;  // runs copied by this step
  long setAside = 0;  // runs the line refused for their content, set aside by this step
  long waiting = 0;   // outbox rows left
  std::string error;  // the line's or the store's failure; the rows stay in the outbox
};
// Copies up to `batch` outbox rows to the line and removes them from the outbox. A row the line
// refuses for its content (a data exception, SQLSTATE class 22: a number out of its range, a time
// it cannot read) is moved from the outbox to set_aside with the server's reason, and the rows
// beside it go on; any other failure leaves every row where it was.
UploadStep UploadBatch(RunStore& local, PgConnection& line, int batch);
// The outbox rows waiting; -1 when they cannot be counted.
long Waiting(RunStore& local);
// The runs set aside; -1 when they cannot be counted.
long SetAside(RunStore& local);

// --history against the line: each row, as it arrives, as an object keyed by RunColumns(); empty,
// or the error text.
std::string ForEachLineRun(PgConnection& line, const HistoryFilter& filter,
                           const std::function<void(const nlohmann::json&)>& take);
HistoryRows QueryLineHistory(PgConnection& line, const HistoryFilter& filter);

}  // namespace cli::store
