// The worker side of --each: one port's whole download in a process of its own (this program
// started again by the supervisor in its worker mode), reported on stdout (report.h).
#pragma once

#include <string>

#include "cli/image_file/image_lines.h"

namespace cli {

// Runs the download on `port` and returns the process's exit code.
int RunWorker(const std::string& port, const ImageLines& imageLines);

}  // namespace cli
