// The run's window in the Linux front end (run/view.h): the one-slot queue of posted messages
// that stands in for the Windows message queue, the progress the run shows (drawn by the terminal
// or handed to a worker's supervisor), and what the run showed on the way (where the device was
// found, its answers, records sent, when each stage ended). It reads the run only through
// run/run_activity.h.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/image_file/image_lines.h"
#include "cli/runs/run_status.h"
#include "run/run_activity.h"
#include "run/view.h"

namespace run_view {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Settings {
  std::vector<std::string> portPaths;           // in place of COM1..COM4, in that order
  int firstPortNumber = 1;                      // the number of portPaths[0] among all ports given
  int portCount = 0;                            // all ports given; 0: portPaths.size()
  const cli::ImageLines* imageLines = nullptr;  // for the rate; none: no rate shown
  // Takes the status instead of the terminal (a worker of --each); `change` marks a new step or
  // percent, the other calls are refreshes of the rate.
  std::function<void(const cli::Status& status, bool change)> onStatus;
};

void Configure(const Settings& settings);
ViewHandle Dialog();

struct Posted {
  bool toDialog;  // WMA_STEP to the progress dialog; otherwise a message to the main window
  unsigned message;
};

// Takes the posted message; false when nothing was posted.
bool TakePosted(Posted* posted);
// A message was posted while another was still waiting: the run broke its one-post cadence.
bool PostCollided();

struct Watch {
  int foundAttempt = -1;  // index into portPaths
  std::string ident;
  std::string info;
  int recordsSent = 0;
  bool noDevice = false;  // the run ended with the message of no device
  // The furthest stage before the run ended: what an interruption left on the device.
  RunStage furthestStage = STAGE_BEFORE;
  SteadyTime start{};
  std::optional<SteadyTime> detected;
  std::optional<SteadyTime> firstRecord;
  std::optional<SteadyTime> dataEnd;
  std::optional<SteadyTime> ended;
};
const Watch& Watched();
cli::Status CurrentStatus();

// Notes how far the run has got (Watch::furthestStage), after each step.
void NoteStage();

}  // namespace run_view
