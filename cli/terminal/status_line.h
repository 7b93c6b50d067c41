// One line of progress: bar, percent, transfer rate, time left and what the run is doing. The
// single run draws it from its own view; the supervisor of --each from its workers' reports.
#pragma once

#include <string>

namespace cli {

struct Status {
  double fraction = 0;   // of the bar, 0..1
  std::string percent;   // the percent label ("***%" before the device is identified)
  std::string activity;  // what the run is doing, as text (ActivityText of the values below)
  // What the run is doing, as values (run/run_activity.h): these cross a worker's pipe, the text
  // is made where it is shown.
  int step = -1;               // a RunActivity; -1 before the run has said
  int portNumber = 0;          // of the port tried, among all given (from 1)
  int portCount = 0;           // all ports given
  std::string portPath;        // the port tried
  int secondsWaited = 0;       // for the device to finish
  double bytesPerSecond = -1;  // while records go; -1: none to show
  double secondsLeft = -1;     // of the records; -1: unknown
  int recordsSent = 0;
  int recordsTotal = 0;
};

// The line within `width` display columns (0: no limit). A narrow window loses the bar's length
// first, then the bar, then the time left and the rate (each whole) while that keeps the activity
// whole, then the end of the activity. A number is never cut.
std::string RenderStatus(const Status& status, int width);
// "1:05", "12:00:00"
std::string Duration(double seconds);
// "850 B/s", "11.5 kB/s", "1.2 MB/s"
std::string Rate(double bytesPerSecond);

}  // namespace cli
