// How one device run ended, with what the log keeps of it. Workers of --each send it to their
// supervisor as JSON; the log line is made from it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace cli {

enum class RunResult { kOk, kFailed, kNoDevice, kInterrupted };

// What an interrupted run left on the device: the download had not started (the download-mode
// command not sent), it had (the image is incomplete), or the device had reported completion.
enum class DeviceFirmware { kNotTold, kUnchanged, kIncomplete, kComplete };

struct RunOutcome {
  std::string time;                     // ISO 8601 with zone, when the run started
  std::string port;                     // where the device was found; empty when none was
  std::vector<std::string> candidates;  // the ports tried, in order
  std::string ident;                    // the answer to ati4 (or ati2)
  std::string info;                     // the answer to ati3
  int recordsTotal = 0;
  int recordsSent = 0;
  RunResult result = RunResult::kFailed;
  int failureCode = 0;                                 // 0: none
  int signalNumber = 0;                                // the signal that interrupted the run
  DeviceFirmware firmware = DeviceFirmware::kNotTold;  // told for an interrupted run
  std::string note;   // what else went wrong (a worker that vanished)
  std::string slot;   // the station's slot the unit was in; empty elsewhere
  std::string label;  // the slot's label (--labels); empty when it has none
  std::string runId;  // a UUID that ties the run's events, its log line and its record
  // Seconds of each stage; negative when the stage was not reached.
  double detectionSeconds = -1;
  double transferSeconds = -1;
  double completionSeconds = -1;
  double totalSeconds = 0;
};

// Every device was written as the output says, but the log lacks a line: a script can tell that
// from a failed download (1).
constexpr int kExitLogLineMissing = 3;

// The failure of the line to the device: a write that did not go out, a unit taken out mid-run.
constexpr int kLineFailedCode = 12;

const char* ResultName(RunResult result);
// "unchanged", "incomplete", "complete"; nullptr for kNotTold.
const char* FirmwareName(DeviceFirmware firmware);
// The process's exit code for a run that ended so: 0 ok, 1 failed or no device, 128 + the signal.
int ExitCodeOf(const RunOutcome& outcome);  // ok, failed, no-device, interrupted
// "2026-12-16T19:20:03.123+00:00"
std::string NowIso8601();

nlohmann::json ToJson(const RunOutcome& outcome);
// false when the object lacks a field or has one of the wrong type.
bool FromJson(const nlohmann::json& object, RunOutcome* outcome);

}  // namespace cli
