#include "cli/one_device/device_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "cli/one_device/run_view.h"
#include "cli/signals/signal_owner.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"
#include "common/messages.h"
#include "image/image_reader.h"
#include "run/run.h"
#include "run/run_activity.h"
#include "serial/com_port.h"
#include "serial/line_posix.h"

namespace cli {
namespace {

constexpr std::size_t kPortsPerRun = 4;  // COM1..COM4

enum class LoopEnd { kSuccess, kFailure, kInterrupted, kBroken };

// The message loop: one posted message per turn, as the Windows tool's main window and
// progress dialog see them. A signal stops the serial driver (cli/signals/signal_owner.h), so the
// step it comes in ends at once, in one of the run's failure endings; the loop then ends the run
// as interrupted.
LoopEnd RunLoop() {
  const ViewHandle dialog = run_view::Dialog();
  RunOnInitDialog(dialog);
  for (;;) {
    if (PendingInterrupt() != 0) {
      terminal::CloseLine();
      if (IsImageOpen()) CloseImage();
      if (IsComPortOpen()) CloseComPort();
      return LoopEnd::kInterrupted;
    }
    if (run_view::PostCollided()) {
      terminal::PrintError(InternalErrorText(InternalError::kTwoPosts));
      return LoopEnd::kBroken;
    }
    run_view::Posted posted{};
    if (!run_view::TakePosted(&posted)) {
      terminal::PrintError(InternalErrorText(InternalError::kNoNextStep));
      return LoopEnd::kBroken;
    }
    if (posted.toDialog) {
      RunOnStep(dialog);
      run_view::NoteStage();
      continue;
    }
    switch (posted.message) {
      case WMA_SHOW_SUCCESS:
        ViewPostToMain(WMA_EXIT_SUCCESS);
        break;
      case WMA_SHOW_FAILURE:
        ViewPostToMain(WMA_EXIT_FAILURE);
        break;
      case WMA_EXIT_SUCCESS:
        return LoopEnd::kSuccess;
      case WMA_EXIT_FAILURE:
        return LoopEnd::kFailure;
      default:
        terminal::PrintError(InternalErrorText(InternalError::kUnexpectedMessage, posted.message));
        return LoopEnd::kBroken;
    }
  }
}

double Between(run_view::SteadyTime from, run_view::SteadyTime to) {
  return std::chrono::duration<double>(to - from).count();
}

// From the download-mode command on, the device's image is no longer what it was.
DeviceFirmware FirmwareReached(const run_view::Watch& w) {
  switch (w.furthestStage) {
    case STAGE_DEVICE_FINISHED:
      return DeviceFirmware::kComplete;
    case STAGE_TRANSFERRING:
      return DeviceFirmware::kIncomplete;
    default:
      return DeviceFirmware::kUnchanged;
  }
}

// Why a port of the group held no device, where that is known: another program has it, or it is
// no serial port at all. Asked of the driver before the group's mapping is cleared.
std::optional<Note> PortProblem(const std::string& path, bool mapped, int attempt) {
  struct stat info {};
  if (!mapped) {
    if (stat(path.c_str(), &info) == 0) return Note::kNotAPort;
    return std::nullopt;  // not there (yet): simply no device
  }
  const int error = LineOpenError(PortName(attempt));
  if (error == EBUSY || error == EWOULDBLOCK) return Note::kPortBusy;
  if (error == ENOTTY) return Note::kNotAPort;
  return std::nullopt;
}

// The run under way, for what it has shown so far.
struct Current {
  RunRecord outcome;
  std::vector<std::string> group;
  run_view::SteadyTime start{};
};

Current& Now() {
  static Current current;
  return current;
}

// What the run's window saw of the group: where the device was found, its answers, the records,
// when each stage ended.
void TakeWatched(const std::vector<std::string>& group, run_view::SteadyTime start,
                 RunRecord* outcome) {
  const run_view::Watch& w = run_view::Watched();
  if (w.foundAttempt >= 0 && w.foundAttempt < static_cast<int>(group.size())) {
    outcome->port = group[w.foundAttempt];
  }
  outcome->ident = w.ident;
  outcome->info = w.info;
  outcome->recordsSent = w.recordsSent;
  const auto now = std::chrono::steady_clock::now();
  const auto ended = w.ended.value_or(now);
  outcome->detectionSeconds = w.detected ? Between(start, *w.detected) : -1;
  outcome->transferSeconds = w.detected ? Between(*w.detected, w.dataEnd.value_or(ended)) : -1;
  outcome->completionSeconds = w.dataEnd ? Between(*w.dataEnd, ended) : -1;
}

}  // namespace

RunRecord OutcomeSoFar() {
  const Current& current = Now();
  RunRecord outcome = current.outcome;
  TakeWatched(current.group, current.start, &outcome);
  outcome.firmware = FirmwareSoFar();
  outcome.totalSeconds = Between(current.start, std::chrono::steady_clock::now());
  return outcome;
}

RunRecord RunDevice(const DeviceRunSettings& settings) {
  RunRecord outcome;
  outcome.time = NowIso8601();
  outcome.candidates = settings.ports;
  outcome.recordsTotal = settings.imageLines != nullptr ? settings.imageLines->recordsTotal : 0;
  const auto start = std::chrono::steady_clock::now();
  Now().outcome = outcome;
  Now().start = start;
  std::vector<std::string> problems;  // "path: why" for ports that held no device for a reason

  for (std::size_t first = 0; first < settings.ports.size(); first += kPortsPerRun) {
    const std::size_t count = std::min(kPortsPerRun, settings.ports.size() - first);
    const std::vector<std::string> group(settings.ports.begin() + first,
                                         settings.ports.begin() + first + count);
    // The driver opens only the ports mapped here, and only this group's.
    LineClearPortMap();
    std::vector<bool> mapped(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
      // Like a COM port that is not there: tried, fails to open, the next one follows.
      mapped[i] = LineMapPort(PortName(static_cast<int>(i)), group[i].c_str());
      if (!mapped[i] && settings.warnAboutNonDevices) {
        terminal::PrintError(NotASerialDevice(group[i], first + i + 1));
      }
    }

    run_view::Settings view;
    view.portPaths = group;
    view.firstPortNumber = static_cast<int>(first) + 1;
    view.portCount = static_cast<int>(settings.ports.size());
    view.imageLines = settings.imageLines;
    view.onStatus = settings.onStatus;
    run_view::Configure(view);
    Now().group = group;
    const LoopEnd end = RunLoop();
    const run_view::Watch& w = run_view::Watched();
    TakeWatched(group, start, &outcome);

    if (end == LoopEnd::kInterrupted) {
      outcome.result = RunResult::kInterrupted;
      outcome.signalNumber = PendingInterrupt();
      outcome.firmware = FirmwareReached(w);
    } else if (end == LoopEnd::kSuccess && CurrentRunActivity() == ACTIVITY_FINISHED) {
      outcome.result = RunResult::kOk;
    } else if (w.noDevice) {
      outcome.result = RunResult::kNoDevice;
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (const auto problem = PortProblem(group[i], mapped[i], static_cast<int>(i))) {
          problems.push_back(group[i] + ": " + LogNote(*problem));
          if (*problem == Note::kPortBusy && settings.warnAboutNonDevices) {
            terminal::PrintError(PortInUse(group[i]));
          }
        }
      }
      if (first + kPortsPerRun < settings.ports.size()) continue;
      // One candidate (a port of --each): the reason alone; several: each with its path.
      if (settings.ports.size() == 1 && problems.size() == 1) {
        outcome.note = problems.front().substr(settings.ports.front().size() + 2);
      } else {
        for (const std::string& problem : problems) {
          outcome.note += (outcome.note.empty() ? "" : "; ") + problem;
        }
      }
    } else {
      outcome.result = RunResult::kFailed;
      outcome.failureCode = RunFailureCode();
      if (end == LoopEnd::kBroken) outcome.note = LogNote(Note::kRunBrokeOff);
    }
    break;
  }
  LineClearPortMap();
  outcome.totalSeconds = Between(start, std::chrono::steady_clock::now());
  return outcome;
}

DeviceFirmware FirmwareSoFar() {
  return FirmwareReached(run_view::Watched());
}

void PrintOutcome(const RunRecord& outcome) {
  std::string text;
  switch (outcome.result) {
    case RunResult::kOk:
      text = std::string(Get(Text::kDownloadFinished)) + "\n" + Get(Text::kPowerCycle) + "\n";
      if (outcome.recordsSent < outcome.recordsTotal) {
        text += EarlyEnd(outcome.recordsSent, outcome.recordsTotal) + "\n";
      }
      break;
    case RunResult::kFailed:
      text = FailureCaption() + "\n" + Get(Text::kDownloadFailed) + "\n" +
             ReasonLine(outcome.failureCode) + "\n";
      break;
    case RunResult::kNoDevice:
      text = FailureCaption() + "\n" + NoTargetMessage() + "\n";
      break;
    case RunResult::kInterrupted:
      text = InterruptionLine(outcome.firmware, outcome.signalNumber) + "\n";
      break;
  }
  terminal::Print(text);
}

}  // namespace cli
