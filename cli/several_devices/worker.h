// The worker side of --each: one port's whole download in a process of its own (this program
// started again by the supervisor in its worker mode), reported on stdout (report.h). The worker
// writes its own log line, so a run is logged even when its supervisor is gone.
#pragma once

#include <string>

#include "cli/image_file/image_lines.h"
#include "cli/result_log/result_log.h"

namespace cli {

// Runs the download on `port` and returns the process's exit code. `log`: open, or nullptr.
// `slot`: a station's slot the unit is in, kept in the log line; empty for --each.
int RunWorker(const std::string& port, const ImageLines& imageLines, ResultLog* log,
              const LogImage& logImage, const std::string& slot = "");

}  // namespace cli
