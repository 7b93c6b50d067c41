#include "cli/several_devices/worker.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/one_device/device_run.h"
#include "cli/several_devices/report.h"
#include "cli/texts/texts.h"

namespace cli {
namespace {

void WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // the supervisor is gone; the run goes on to close its port
    done += static_cast<std::size_t>(n);
  }
}

// Nobody reads the reports any more: the supervisor has ended.
bool SupervisorGone() {
  pollfd reports{STDOUT_FILENO, POLLOUT, 0};
  return poll(&reports, 1, 0) == 1 && (reports.revents & POLLERR) != 0;
}

}  // namespace

int RunWorker(const std::string& port, const ImageLines& imageLines, ResultLog* log,
              const LogImage& logImage, const std::string& slot) {
  DeviceRunSettings settings;
  settings.ports = {port};
  settings.warnAboutNonDevices = false;
  settings.imageLines = &imageLines;
  settings.onStatus = [](const Status& status, bool change) {
    WriteLine(StatusReport(status, change, FirmwareSoFar()));
  };
  RunOutcome outcome = RunDevice(settings);
  outcome.slot = slot;
  // Its supervisor's end (PR_SET_PDEATHSIG) is what stopped the run.
  if (outcome.result == RunResult::kInterrupted && SupervisorGone()) {
    outcome.note = LogNote(Note::kSupervisorEnded);
  }
  std::string logError;
  if (log != nullptr && !log->Append(outcome, logImage))
    logError = std::strerror(log->AppendError());
  WriteLine(ResultReport(outcome, logError));
  return ExitCodeOf(outcome);
}

}  // namespace cli
