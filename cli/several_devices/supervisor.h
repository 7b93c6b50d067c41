// --each: every port given is a device of its own. Each runs the whole download in a worker
// process (cli/workers/), since the run keeps its state per process. The supervisor follows the
// workers in the one loop, shows one status line per port, has the log's lines written and ends
// with a summary table.
#pragma once

#include <string>
#include <vector>

#include "cli/runs/run_record.h"
#include "cli/result_log/result_log.h"
#include "cli/workers/worker_pool.h"

namespace cli {

struct EachSettings : WorkerSettings {
  std::vector<std::string> ports;
};

// Returns the exit code: 0 when every port succeeded, 1 otherwise, 3 (kExitLogLineMissing) when
// every port succeeded but a log line could not be written or a run recorded in the store, 128 +
// the signal after SIGINT, SIGTERM or SIGHUP.
int RunEach(const EachSettings& settings);

}  // namespace cli
