// One line of progress: bar, percent, transfer rate, time left and what the run is doing (a
// Status). The single run draws it from its own view; the supervisor of --each from its workers'
// reports.
#pragma once

#include <string>

#include "cli/runs/run_status.h"

namespace cli {

// The line within `width` display columns (0: no limit). A narrow window loses the bar's length
// first, then the bar, then the time left and the rate (each whole) while that keeps the activity
// whole, then the end of the activity. A number is never cut.
std::string RenderStatus(const Status& status, int width);
// "1:05", "12:00:00"
std::string Duration(double seconds);
// "850 B/s", "11.5 kB/s", "1.2 MB/s"
std::string Rate(double bytesPerSecond);

}  // namespace cli
