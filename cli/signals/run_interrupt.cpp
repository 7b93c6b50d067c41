#include "cli/signals/run_interrupt.h"

#include <csignal>
#include <initializer_list>

namespace cli {
namespace {

volatile std::sig_atomic_t gSignal = 0;

void NoteSignal(int signalNumber) {
  if (gSignal == 0) gSignal = signalNumber;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep the serial driver's reads and writes as they are; the run looks at the
  // note often enough.
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

int PendingInterrupt() {
  return gSignal;
}

int InterruptExitCode(int signalNumber) {
  return 128 + signalNumber;
}

}  // namespace cli
