// The worker side of --each and --station: one port's whole download in a process of its own
// (this program started again by its parent in its worker mode), reported on stdout (report.h).
// Where the log is a file, the worker writes its own line, and records its own row in the store,
// so a run is logged and recorded even when its parent is gone; its parent does so only for a
// worker that vanished without it.
#pragma once

#include <string>

#include "cli/runs/run_record.h"

namespace cli {

// What a worker is given by its parent, as one value (the hidden option --worker): the run as far
// as its parent knows it before it starts, what its record carries, and where it goes.
struct WorkerRun {
  // Its id, start, port (its one candidate), slot and label, and with a station the unit's
  // identity as the probe heard it.
  RunRecord run;
  RecordContext context;     // the station's name and the image, as every record carries them
  std::string store;         // the store it records its run in (its parent's); empty: none
  int logDescriptor = -1;    // the log it writes its own line to, inherited; -1: none
  std::string logPath;       // the path that log follows (rotation); empty: none
  int imageDescriptor = -1;  // the image its parent read and checked; -1: the built-in one
};

// The value as the option's text (JSON), and back; false for a text that is none.
std::string WorkerRunText(const WorkerRun& run);
bool ReadWorkerRun(const std::string& text, WorkerRun* run);

// Runs the download and returns the process's exit code (2 when what it was given cannot be
// used: an image that is not sealed, a descriptor that is no log).
int RunWorker(const WorkerRun& run);

}  // namespace cli
