// How a run is recorded, whoever records it (a worker for its own run, the one-device run, and
// --each and the station for a worker that did not): its log line first, then its row in the
// store, so that a run in the store is in the log too unless the log could not take it. The line
// and the row each go to a writer: one that waits as long as its file or its lock needs (a worker,
// the one-device run), or one of a loop's, which never waits and keeps what cannot go now
// (cli/sinks/log_sink.h, store_sink.h).
#pragma once

#include <string>

#include "cli/result_log/result_log.h"
#include "cli/runs/run_record.h"
#include "cli/store/run_store.h"

namespace cli {

// What became of a line or a row.
struct Written {
  bool done = false;  // it is in the log, or the store
  std::string error;  // why not (empty when done, or when there is no log or store)
};

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  virtual Written Write(const RunRecord& run) = 0;
};

struct Recorded {
  Written line;
  Written row;
};

// The run's line to `line`, then its row to `row`; either may be nullptr (none).
Recorded RecordRun(const RunRecord& run, RecordWriter* line, RecordWriter* row);

// Lines appended to a log, waiting for other writers' lines (they take microseconds).
class LogWriter : public RecordWriter {
 public:
  LogWriter(ResultLog& log, const RecordContext& context) : log_(log), context_(context) {}
  Written Write(const RunRecord& run) override;

 private:
  ResultLog& log_;
  const RecordContext& context_;
};

// Rows committed to a store, waiting for another writer's commit as long as the store's lock
// wait (RunStore::Open).
class StoreWriter : public RecordWriter {
 public:
  StoreWriter(store::RunStore& store, const RecordContext& context)
      : store_(store), context_(context) {}
  Written Write(const RunRecord& run) override;

 private:
  store::RunStore& store_;
  const RecordContext& context_;
};

}  // namespace cli
