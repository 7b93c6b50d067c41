#include "cli/workers/worker.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "cli/one_device/device_run.h"
#include "cli/signals/signal_owner.h"
#include "cli/texts/texts.h"
#include "cli/workers/report.h"

namespace cli {
namespace {

void WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the parent is gone; the run goes on to close its port
    done += static_cast<std::size_t>(n);
  }
}

// Nobody reads the reports any more: the parent has ended.
bool ParentGone() {
  pollfd reports{STDOUT_FILENO, POLLOUT, 0};
  return poll(&reports, 1, 0) == 1 && (reports.revents & POLLERR) != 0;
}

// A unit taken from its socket: the line to it failed, unless it had reported completion and
// been acknowledged, which is all a download needs.
void UnitTakenOut(RunRecord* o) {
  const DeviceFirmware reached = FirmwareSoFar();
  if (o->result == RunResult::kOk) return;
  o->signalNumber = 0;
  if (reached == DeviceFirmware::kComplete) {
    o->result = RunResult::kOk;
    o->failureCode = 0;
    o->firmware = DeviceFirmware::kNotTold;
    o->note = LogNote(Note::kRemovedAfterCompletion);
    return;
  }
  o->result = RunResult::kFailed;
  o->failureCode = kLineFailedCode;
  o->firmware = reached;
  o->note = LogNote(Note::kUnitRemoved);
}

}  // namespace

int RunWorker(const WorkerRun& run, const ImageLines& imageLines, ResultLog* log,
              const RecordContext& context, const std::string& storePath) {
  DeviceRunSettings settings;
  settings.ports = {run.port};
  settings.warnAboutNonDevices = false;
  settings.imageLines = &imageLines;
  settings.onStatus = [](const Status& status, bool change) {
    WriteLine(StatusReport(status, change, FirmwareSoFar(), OutcomeSoFar()));
  };
  RunRecord outcome = RunDevice(settings);
  outcome.slot = run.slot;
  outcome.label = run.label;
  outcome.runId = run.runId;
  if (UnitRemoved()) {
    UnitTakenOut(&outcome);
  } else if (StationStopped() && outcome.result == RunResult::kInterrupted) {
    outcome.signalNumber = 0;
    outcome.note = LogNote(Note::kStationStopped);
  } else if (outcome.result == RunResult::kInterrupted && ParentGone()) {
    // Its parent's end (PR_SET_PDEATHSIG) is what stopped the run.
    outcome.note = LogNote(Note::kSupervisorEnded);
  }
  std::string logError;
  const bool logged = log != nullptr && log->Append(outcome, context);
  if (log != nullptr && !logged) logError = std::strerror(log->AppendError());
  // For the tests of the race between a worker's own log line and its report: the worker stops
  // right in between, as a kill would catch it.
  if (logged && std::getenv("Q57TM3DL_TEST_STOP_AFTER_LOG") != nullptr) raise(SIGSTOP);
  // Recorded after the log line: a run in the store is always in the log too.
  std::string storeError;
  bool stored = false;
  if (!storePath.empty()) {
    store::RunStore runs;
    // Its siblings may be committing: waits as long as a record would.
    storeError = runs.Open(storePath, false, 5000);
    if (storeError.empty()) storeError = runs.Record(outcome, context);
    stored = storeError.empty();
  }
  WriteLine(ResultReport(outcome, logged, logError, stored, storeError));
  return ExitCodeOf(outcome);
}

}  // namespace cli
