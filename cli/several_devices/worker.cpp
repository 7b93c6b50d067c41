#include "cli/several_devices/worker.h"

#include <unistd.h>

#include "cli/one_device/device_run.h"
#include "cli/several_devices/report.h"
#include "cli/signals/run_interrupt.h"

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

}  // namespace

int RunWorker(const std::string& port, const ImageLines& imageLines) {
  DeviceRunSettings settings;
  settings.ports = {port};
  settings.warnAboutNonDevices = false;
  settings.imageLines = &imageLines;
  settings.onStatus = [](const Status& status, bool change) {
    WriteLine(StatusReport(status, change));
  };
  const RunOutcome outcome = RunDevice(settings);
  WriteLine(ResultReport(outcome));
  return ExitCodeOf(outcome);
}

}  // namespace cli
