// One device run of the front end: the core's run loop over the candidate ports, four at a time
// (the run knows COM1..COM4 only), until a group holds the device or every port was tried.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/image_file/image_lines.h"
#include "cli/runs/run_record.h"
#include "cli/runs/run_status.h"

namespace cli {

struct DeviceRunSettings {
  std::vector<std::string> ports;   // candidates, in order
  bool warnAboutNonDevices = true;  // say on stderr when a path is no serial device
  const ImageLines* imageLines = nullptr;
  std::function<void(const Status& status, bool change)> onStatus;  // instead of the terminal
};

RunRecord RunDevice(const DeviceRunSettings& settings);
// What an interruption now would leave on the device (while RunDevice runs: its onStatus).
DeviceFirmware FirmwareSoFar();
// The outcome as far as the run has got (while RunDevice runs: its onStatus): where the device
// was found, its answers, the records sent, the stages' seconds, what the device holds.
RunRecord OutcomeSoFar();

// The result as the Windows tool's dialogs say it, in the chosen language, on stdout.
void PrintOutcome(const RunRecord& outcome);

}  // namespace cli
