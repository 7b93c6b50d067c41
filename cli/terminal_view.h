// The terminal view of the Linux front end: the run's window drawn as one status line (a bar,
// the percent label, what the run is doing), and the one-slot queue of posted messages that
// stands in for the Windows message queue.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run/view.h"

namespace terminal_view {

struct Settings {
  std::vector<std::string> portPaths;  // in place of COM1..COM4, in that order
  bool redrawInPlace = false;  // a terminal: one line redrawn; otherwise one line per change
  std::FILE* out = stdout;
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

// Result output (the success and failure dialogs of the Windows tool).
void ShowSuccess();
void ShowFailure(int code);

}  // namespace terminal_view
