// How far a run has got, as it shows it and as a worker reports it to its parent.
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

}  // namespace cli
