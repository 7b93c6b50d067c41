// SIGINT, SIGTERM and SIGHUP during a run. The handler does the whole ending itself, with
// async-signal-safe calls only: it closes the ports' descriptors (the device sees DTR drop), writes
// one line saying what the interruption left on the device, and ends the process with 128 plus the
// signal number (130, 143, 129). A step of the run may wait for seconds inside the core; ending
// from the handler keeps the ending prompt without teaching the core about signals.
#pragma once

#include <string>
#include <vector>

namespace interrupt {

// How far the run has got: it decides the line the handler writes.
enum Stage : int {
  kBeforeRun,       // no port opened yet (e.g. the prompt)
  kDetecting,       // ports tried; the download-mode command not sent
  kTransferring,    // download mode may have been entered: the device's image is incomplete
  kDeviceFinished,  // the device reported completion and was acknowledged
  kRunEnded,        // the result is being shown: the port is closed, nothing to add
};

// Installs the handlers. The ports' device numbers are taken now: the handler finds the open
// descriptors of those devices itself and never reads the driver's state. `out` gets the line.
bool Install(const std::vector<std::string>& portPaths, int out);
void SetStage(Stage stage);
// The handler's line for `signalNumber` at the stage reached, for a run that notes the signal and
// ends by itself (with a result log or as a worker of --each: cli/run_interrupt.h).
std::string Line(int signalNumber);

}  // namespace interrupt
