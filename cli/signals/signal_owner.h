// The one owner of SIGINT, SIGTERM and SIGHUP in every role of the front end (one device, the
// supervisor of --each, its workers), installed once at the start. The handler only notes: the
// first signal asks the serial driver to stop (serial/line_posix.h: its waits return at once, so
// the run ends at its next step, closes its port and reports itself interrupted) and wakes
// whoever polls WakeDescriptor(). SIGPIPE is ignored: a reader of stdout that went away stops
// the printing, never the download.
#pragma once

#include <signal.h>

namespace cli {

enum class SecondSignal {
  kEndsTheProcess,  // one device: the port is closed by the kernel as the process ends
  kIsNoted,         // the supervisor (it ends its workers itself) and the workers (their
                    // supervisor does that)
};

// Installs the handlers, then unblocks the signals (a worker starts with them blocked). false
// when they cannot be installed.
bool InstallSignalOwner(SecondSignal second);
// The first signal noted, or 0.
int PendingInterrupt();
// A second signal noted (kIsNoted), or 0.
int SecondInterrupt();
// Readable once a signal has been noted; DrainWakeDescriptor() empties it.
int WakeDescriptor();
void DrainWakeDescriptor();
// A worker of the station hears that its unit was taken from its socket: the run stops at once,
// as for any signal, and ends as the line's failure (or ok, after the unit reported completion).
constexpr int kUnitRemovedSignal = SIGUSR1;
// A worker of the station hears that the station stops for a reason of its own (its folder was
// removed): the run stops as for a signal, and is logged without one.
constexpr int kStationStoppingSignal = SIGUSR2;
// Installed by a worker after InstallSignalOwner (it starts with both signals blocked).
bool InstallStationSignals();
bool UnitRemoved();
bool StationStopped();

// 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
int InterruptExitCode(int signalNumber);

// The signals the owner handles (and kUnitRemovedSignal), blocked for as long as it lives: a child
// started meanwhile begins with them blocked and pending, until its own owner is installed.
class OwnedSignalsBlocked {
 public:
  OwnedSignalsBlocked();
  ~OwnedSignalsBlocked();
  OwnedSignalsBlocked(const OwnedSignalsBlocked&) = delete;
  OwnedSignalsBlocked& operator=(const OwnedSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace cli
