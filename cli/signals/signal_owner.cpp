#include "cli/signals/signal_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "serial/line_posix.h"

namespace cli {
namespace {

constexpr int kOwned[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gFirst = 0;
volatile std::sig_atomic_t gSecond = 0;
volatile std::sig_atomic_t gSecondEndsTheProcess = 0;
volatile std::sig_atomic_t gUnitRemoved = 0;
volatile std::sig_atomic_t gStationStopped = 0;
int gWake[2] = {-1, -1};

sigset_t OwnedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kOwned) sigaddset(&set, signalNumber);
  return set;
}

void OnSignal(int signalNumber) {
  const int savedErrno = errno;
  if (gFirst == 0) {
    gFirst = signalNumber;
    LineRequestStop();
  } else {
    if (gSecondEndsTheProcess != 0) {
      // Drops what is queued for the device: the kernel's close then does not wait for it.
      LineRequestStop();
      _exit(128 + signalNumber);
    }
    if (gSecond == 0) gSecond = signalNumber;
  }
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = write(gWake[1], &wake, 1);
  errno = savedErrno;
}

// A worker's unit was taken from its socket, or its station stops: its run stops as for any
// signal.
void OnStationSignal(int signalNumber) {
  const int savedErrno = errno;
  if (signalNumber == kUnitRemovedSignal) gUnitRemoved = 1;
  if (signalNumber == kStationStoppingSignal) gStationStopped = 1;
  if (gFirst == 0) {
    gFirst = signalNumber;
    LineRequestStop();
  }
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = write(gWake[1], &wake, 1);
  errno = savedErrno;
}

// The owned signals, and the one that tells a worker its unit has gone.
sigset_t BlockedAcrossFork() {
  sigset_t set = OwnedSet();
  sigaddset(&set, kUnitRemovedSignal);
  sigaddset(&set, kStationStoppingSignal);
  return set;
}

}  // namespace

bool InstallStationSignals() {
  struct sigaction action {};
  action.sa_handler = OnStationSignal;
  action.sa_mask = BlockedAcrossFork();
  action.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : {kUnitRemovedSignal, kStationStoppingSignal}) {
    if (sigaction(signalNumber, &action, nullptr) != 0) return false;
    sigaddset(&set, signalNumber);
  }
  return sigprocmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

bool UnitRemoved() {
  return gUnitRemoved != 0;
}

bool StationStopped() {
  return gStationStopped != 0;
}

bool InstallSignalOwner(SecondSignal second) {
  signal(SIGPIPE, SIG_IGN);
  if (!LinePrepareStop()) return false;
  if (gWake[0] < 0 && pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  gSecondEndsTheProcess = second == SecondSignal::kEndsTheProcess ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // One handler at a time. Calls it interrupts go on; the waits that matter wake up through the
  // driver's stop and WakeDescriptor().
  action.sa_mask = OwnedSet();
  action.sa_flags = SA_RESTART;
  for (const int signalNumber : kOwned) {
    if (sigaction(signalNumber, &action, nullptr) != 0) return false;
  }
  const sigset_t owned = OwnedSet();
  return sigprocmask(SIG_UNBLOCK, &owned, nullptr) == 0;
}

int PendingInterrupt() {
  return gFirst;
}

int SecondInterrupt() {
  return gSecond;
}

int WakeDescriptor() {
  return gWake[0];
}

void DrainWakeDescriptor() {
  char bytes[64];
  while (gWake[0] >= 0 && read(gWake[0], bytes, sizeof bytes) > 0) {
  }
}

int InterruptExitCode(int signalNumber) {
  return 128 + signalNumber;
}

OwnedSignalsBlocked::OwnedSignalsBlocked() {
  const sigset_t owned = BlockedAcrossFork();
  sigprocmask(SIG_BLOCK, &owned, &previous_);
}

OwnedSignalsBlocked::~OwnedSignalsBlocked() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace cli
