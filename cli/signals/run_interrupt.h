// SIGINT, SIGTERM and SIGHUP during a run: the handler only notes the signal; the run loop looks
// at it between steps and while the run repaints, closes the port and ends the run as interrupted.
#pragma once

namespace cli {

void InstallInterruptHandlers();
// The signal that arrived, or 0.
int PendingInterrupt();
// 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
int InterruptExitCode(int signalNumber);

}  // namespace cli
