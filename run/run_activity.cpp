// The run's state as answers: which step of which phase means what.
#include "run/run_activity.h"

#include "protocol/device_contract.h"
#include "run/run_state.h"

namespace {

bool RunEnded() {
  return gRunState.failed || gRunState.succeeded;
}

}  // namespace

RunActivity CurrentRunActivity() {
  if (gRunState.succeeded) return ACTIVITY_FINISHED;
  if (gRunState.failed) return ACTIVITY_STOPPED;
  if (gRunState.phase == PHASE_DETECT) {
    switch (gRunState.step) {
      case 0:
        return ACTIVITY_PREPARING;
      case 1:
        return ACTIVITY_OPENING_PORT;
      case 2:
        return ACTIVITY_IDENTIFYING;
      case 3:
        return ACTIVITY_READING_INFO;
      case 4:
        return ACTIVITY_DEVICE_FOUND;
      default:
        break;
    }
  } else if (gRunState.phase == PHASE_TRANSFER) {
    switch (gRunState.step) {
      case 0:
        return ACTIVITY_DOWNLOAD_MODE;
      case 1:
        return ACTIVITY_SENDING_RECORDS;
      case 2:
        return ACTIVITY_WAITING_FOR_COMPLETION;
      default:
        break;
    }
  }
  // A step outside its phase's range ends the run with a failure when it runs.
  return ACTIVITY_STOPPED;
}

RunStage CurrentRunStage() {
  if (RunEnded()) return STAGE_ENDED;
  if (gRunState.phase == PHASE_TRANSFER) {
    // Completion is the one move of the bar to its end; the run pauses there before success.
    if (gRunState.step == 2 && gRunState.progress >= PROGRESS_MAX) return STAGE_DEVICE_FINISHED;
    return STAGE_TRANSFERRING;
  }
  if (gRunState.phase == PHASE_DETECT && gRunState.step == 0) return STAGE_BEFORE;
  return STAGE_DETECTING;
}

std::int32_t RunPortIndex() {
  return gRunState.attempt;
}

bool RunDeviceFound() {
  return gRunState.phase == PHASE_TRANSFER ||
         (gRunState.phase == PHASE_DETECT && gRunState.step == 4);
}

const char* RunIdentAnswer() {
  return gRunState.identAnswer;
}

const char* RunInfoAnswer() {
  return gRunState.infoAnswer;
}

std::int32_t RunRecordsSent() {
  if (gRunState.phase != PHASE_TRANSFER) return 0;
  switch (gRunState.step) {
    case 0:
      return 0;
    case 1:
      return gRunState.counter;
    default:
      return -1;
  }
}

std::int32_t RunSecondsWaitedForCompletion() {
  if (gRunState.phase != PHASE_TRANSFER || gRunState.step != 2) return 0;
  return static_cast<std::int32_t>(gRunState.counter * (COMPLETION_INTERVAL_MS / 1000));
}

std::int32_t RunFailureCode() {
  return gRunState.failed ? gRunState.failureCode : 0;
}
