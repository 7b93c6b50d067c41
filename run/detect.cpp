// Device detection: COM1..COM4 in turn, each asked the detection dialogue (protocol/
// detect_dialogue.h): "atz1", identification by "ati4" or "ati2", "ati3".
#include "common/shared_buffers.h"
#include "common/string_table.h"
#include "modem/at_command.h"
#include "protocol/detect_dialogue.h"
#include "protocol/device_contract.h"
#include "run/run.h"
#include "run/run_internal.h"
#include "serial/clock.h"
#include "serial/com_port.h"

namespace {

constexpr int LAST_ATTEMPT = 3;  // attempts 0..3 try COM1..COM4
constexpr std::uint32_t BAR_WAIT_MS = 50;

// One exchange of the dialogue on the open port; the stage it leads to. A query's answer goes to
// `answer`, emptied first; `result` is the exchange's own.
DetectStage Exchange(DetectStage stage, char* answer, int* result) {
  const DetectDialogueStep& step = *DetectStepOf(stage);
  if (IsDetectQuery(step)) {
    answer[0] = '\0';
    *result = QueryStringCommand(step.commandId, answer, DETECT_LINE_TIMEOUT_MS);
  } else {
    *result = SendStringCommand(step.commandId, DETECT_LINE_TIMEOUT_MS);
  }
  return DetectNextStage(step, *result == AT_OK, answer, gScratchBuffer, TEXT_CAPACITY);
}

void NextStep(ViewHandle dialog, std::int32_t step) {
  gRunState.step = step;
  ViewPostStep(dialog);
  ViewUpdate(dialog);
}

// A port that failed any test: the next one, or the message ending after the fourth.
int FailAttempt(ViewHandle dialog) {
  ++gRunState.attempt;
  if (gRunState.attempt > LAST_ATTEMPT) {
    FinishWithMessage(RunInstance(), dialog, STR_NO_TARGET);
    return RUN_TRUE;
  }
  if (IsComPortOpen()) CloseComPort();
  gRunState.step = 1;
  ViewPostStep(dialog);
  return RUN_TRUE;
}

int SetUpScale(ViewHandle dialog) {
  if (!ViewHasProgressBar(dialog)) {
    ClockSleepMs(BAR_WAIT_MS);
    ViewPostStep(dialog);
    return RUN_TRUE;
  }
  gRunState.attempt = 0;
  ViewSetBarPos(dialog, 0);
  ViewSetBarRange(dialog, 0, PROGRESS_MAX);
  ViewSetBarStep(dialog, 1);
  gRunState.progress = 0;
  UpdatePercentLabel(dialog);
  NextStep(dialog, 1);
  return RUN_TRUE;
}

int OpenAndReset(ViewHandle dialog) {
  const int opened = OpenComPort(DEVICE_BAUD, gRunState.attempt);
  SetProgressPosition(dialog, 2 * gRunState.attempt);
  if (opened != COM_OPEN_OK) return FailAttempt(dialog);
  int result = 0;
  if (IsDetectEnd(Exchange(DETECT_RESET, nullptr, &result))) return FailAttempt(dialog);
  NextStep(dialog, 2);
  return RUN_TRUE;
}

// "ati4", and "ati2" when that did not name the device: the stages up to the information query.
int Identify(ViewHandle dialog) {
  DetectStage stage = DETECT_IDENTIFY;
  while (stage != DETECT_INFO) {
    if (IsDetectEnd(stage)) return FailAttempt(dialog);
    int result = 0;
    stage = Exchange(stage, gRunState.identAnswer, &result);
    ViewUpdate(dialog);
    // A port that does not take a command is not the device: no further query is tried on it.
    if (result == AT_WRITE_FAILED) return FailAttempt(dialog);
  }
  NextStep(dialog, 3);
  return RUN_TRUE;
}

int QueryInfo(ViewHandle dialog) {
  gRunState.infoAnswer[0] = '\0';
  SetProgressPosition(dialog, 10);
  int result = 0;
  if (Exchange(DETECT_INFO, gRunState.infoAnswer, &result) != DETECT_FOUND) {
    return FailAttempt(dialog);
  }
  NextStep(dialog, 4);
  return RUN_TRUE;
}

}  // namespace

int DetectStep(ViewHandle dialog) {
  switch (gRunState.step) {
    case 0:
      return SetUpScale(dialog);
    case 1:
      return OpenAndReset(dialog);
    case 2:
      return Identify(dialog);
    case 3:
      return QueryInfo(dialog);
    case 4:
      // The port stays open for the transfer.
      gRunState.phase = PHASE_TRANSFER;
      gRunState.step = 0;
      ViewPostStep(dialog);
      return RUN_TRUE;
    default:
      FinishWithFailure(dialog, FAIL_DETECT_STEP);
      return RUN_TRUE;
  }
}
