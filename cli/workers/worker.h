// The worker side of --each and --station: one port's whole download in a process of its own
// (this program started again by its parent in its worker mode), reported on stdout (report.h).
// Where the log is a file, the worker writes its own line, so a run is logged even when its parent
// is gone; its parent writes a line only for a worker that vanished without one.
#pragma once

#include <string>

#include "cli/image_file/image_lines.h"
#include "cli/result_log/result_log.h"
#include "cli/store/run_store.h"

namespace cli {

struct WorkerRun {
  std::string port;
  std::string runId;  // given by the parent, so that it knows the run's id whatever happens
  std::string slot;   // a station's slot the unit is in; empty for --each
  std::string label;  // the slot's label
};

// Runs the download and returns the process's exit code. `log`: open, or nullptr. `storePath`:
// the store its parent opened, where it records its run; empty for none.
int RunWorker(const WorkerRun& run, const ImageLines& imageLines, ResultLog* log,
              const RecordContext& context, const std::string& storePath);

}  // namespace cli
