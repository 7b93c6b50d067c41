// The line's store: one PostgreSQL that every station of a line copies its runs to. The tables
// are made and migrated by the tool itself, in a transaction under an advisory lock, so stations
// that start together are safe. Runs arrive from a station's outbox in batches with
// INSERT ... ON CONFLICT (run_id) DO NOTHING, and leave the outbox only once the line has them.
#pragma once

#include <string>

#include "cli/store/postgres.h"
#include "cli/store/run_store.h"

namespace cli::store {

constexpr int kLineSchemaVersion = 1;

// Empty when the connection string can be used; else why not: unreadable, or it holds a password
// (ps shows the command line to every user: it belongs in ~/.pgpass, PGPASSFILE or PGPASSWORD).
std::string CheckConninfo(const std::string& conninfo);

// Makes or migrates the tables; empty, or the reason (a newer schema: a clear text).
std::string MigrateLineStore(PgConnection& line);

struct UploadStep {
  long uploaded = 0;  // runs copied by this step
  long waiting = 0;   // outbox rows left
  std::string error;  // the line's or the store's failure; the rows stay in the outbox
};
// Copies up to `batch` outbox rows to the line and removes them from the outbox.
UploadStep UploadBatch(RunStore& local, PgConnection& line, int batch);
// The outbox rows waiting; -1 when they cannot be counted.
long Waiting(RunStore& local);

// --history against the line.
HistoryRows QueryLineHistory(PgConnection& line, const HistoryFilter& filter);

}  // namespace cli::store
