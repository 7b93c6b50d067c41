// --each: every port given is a device of its own. Each runs the whole download in a worker
// process (this program again, in its worker mode, with that one port), since the run keeps its
// state per process. The supervisor reads the workers' reports (JSON lines on their stdout),
// shows one status line per port, writes the log and ends with a summary table.
#pragma once

#include <string>
#include <vector>

#include "cli/result_log/result_log.h"
#include "cli/one_device/run_outcome.h"
#include "cli/terminal/status_line.h"

namespace cli {

struct EachSettings {
  std::vector<std::string> ports;
  std::vector<std::string> workerOptions;  // given to every worker before its port (the image)
  ResultLog* log = nullptr;                // open, or nullptr
  LogImage logImage;
  int recordsTotal = 0;
};

// Returns the exit code: 0 when every port succeeded, 1 otherwise, 3 (kExitLogLineMissing) when
// every port succeeded but a log line could not be written, 128 + the signal after SIGINT, SIGTERM
// or SIGHUP.
int RunEach(const EachSettings& settings);

}  // namespace cli
