// Device detection: COM1..COM4 in turn, "atz1", identification by "ati4" or "ati2", "ati3".
#include <cstring>

#include "common/shared_buffers.h"
#include "common/string_table.h"
#include "modem/at_command.h"
#include "protocol/device_contract.h"
#include "run/run.h"
#include "run/run_internal.h"
#include "serial/clock.h"
#include "serial/com_port.h"

namespace {

constexpr int LAST_ATTEMPT = 3;  // attempts 0..3 try COM1..COM4
constexpr std::uint32_t BAR_WAIT_MS = 50;

// Whole answer against a string-table text, case and every character significant.
bool AnswerIs(const char* answer, int stringId) {
  LoadText(stringId, gScratchBuffer, TEXT_CAPACITY);
  return std::strcmp(answer, gScratchBuffer) == 0;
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
  if (SendStringCommand(STR_CMD_RESET, DETECT_LINE_TIMEOUT_MS) != AT_OK) return FailAttempt(dialog);
  NextStep(dialog, 2);
  return RUN_TRUE;
}

int Identify(ViewHandle dialog) {
  char* answer = gRunState.identAnswer;
  answer[0] = '\0';
  int result = QueryStringCommand(STR_CMD_IDENTIFY, answer, DETECT_LINE_TIMEOUT_MS);
  ViewUpdate(dialog);
  // A port that does not take a command is not the device: "ati2" is not tried after it.
  if (result == AT_WRITE_FAILED) return FailAttempt(dialog);
  if (!(result == AT_OK && answer[0] != '\0' && AnswerIs(answer, STR_PRODUCT_NAME))) {
    answer[0] = '\0';
    result = QueryStringCommand(STR_CMD_IDENTIFY_SHORT, answer, DETECT_LINE_TIMEOUT_MS);
    ViewUpdate(dialog);
    if (result != AT_OK || answer[0] == '\0') return FailAttempt(dialog);
    if (!AnswerIs(answer, STR_PRODUCT_SHORT)) return FailAttempt(dialog);
  }
  NextStep(dialog, 3);
  return RUN_TRUE;
}

int QueryInfo(ViewHandle dialog) {
  gRunState.infoAnswer[0] = '\0';
  SetProgressPosition(dialog, 10);
  const int result = QueryStringCommand(STR_CMD_INFO, gRunState.infoAnswer, DETECT_LINE_TIMEOUT_MS);
  if (result != AT_OK || gRunState.infoAnswer[0] == '\0') return FailAttempt(dialog);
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
