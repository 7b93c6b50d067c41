// The runs of the result log that the store lacks, brought into it when the station starts: a
// worker's line is written before its commit, so a crash in between (the worker and its station
// killed together) leaves a run the log has and the store does not. Matched by run_id; the store
// keeps any run it has as it is.
#pragma once

#include <string>

#include "cli/store/run_store.h"

namespace cli::store {

// Records every line of the log at `logPath` that has a run_id (the image as its line names it,
// the rest from `context`). The runs the store did not have; -1 with `error` when the store could
// not take them. A log that cannot be read (none yet, a FIFO) brings nothing.
long RecordMissingLogLines(RunStore& store, const std::string& logPath, const StoreContext& context,
                           std::string* error);

}  // namespace cli::store
