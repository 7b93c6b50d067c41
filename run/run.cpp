// Run control: the run's state, the step dispatch, the progress scale and label, the endings.
#include "run/run.h"

#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "common/shared_buffers.h"
#include "common/string_table.h"
#include "image/image_reader.h"
#include "run/run_internal.h"
#include "serial/com_port.h"

RunState gRunState;

namespace {

InstanceHandle gInstance = nullptr;
const FirmwareImage* gImage = &kEmbeddedFirmwareImage;

// The three endings share this: mark nothing, release only what is open.
void ReleaseOpenResources() {
  if (IsImageOpen()) CloseImage();
  if (IsComPortOpen()) CloseComPort();
}

}  // namespace

void SetRunInstance(InstanceHandle instance) {
  gInstance = instance;
}
InstanceHandle RunInstance() {
  return gInstance;
}

void SetRunImage(const FirmwareImage* image) {
  gImage = image != nullptr ? image : &kEmbeddedFirmwareImage;
}
const FirmwareImage* RunImage() {
  return gImage;
}

int RunOnInitDialog(ViewHandle dialog) {
  std::memset(gRunState.identAnswer, 0, sizeof gRunState.identAnswer);
  std::memset(gRunState.infoAnswer, 0, sizeof gRunState.infoAnswer);
  gRunState.step = 0;
  gRunState.phase = PHASE_DETECT;
  gRunState.failed = false;
  gRunState.succeeded = false;
  gRunState.lastRecordTaken = false;
  // Whatever a previous owner left in these flags is not ours to close.
  MarkComPortClosed();
  MarkImageClosed();
  gRunState.failureCode = 0;
  ViewPostStep(dialog);
  return RUN_TRUE;
}

int RunOnStep(ViewHandle dialog) {
  if (gRunState.failed || gRunState.succeeded) return RUN_FALSE;
  if (gRunState.phase == PHASE_DETECT) return DetectStep(dialog);
  if (gRunState.phase == PHASE_TRANSFER) return TransferStep(dialog);
  // A phase no step machine owns cannot go on; end the run rather than leave it without a step.
  FinishWithFailure(dialog, FAIL_DETECT_STEP);
  return RUN_TRUE;
}

void UpdatePercentLabel(ViewHandle dialog) {
  const std::int32_t percent = gRunState.progress / 10;
  if (percent == gRunState.shownPercent) return;
  gRunState.shownPercent = percent;
  char label[128];
  std::snprintf(label, sizeof label, "%3d%%完了", static_cast<int>(percent));
  ViewSetPercentText(dialog, label);
  ViewUpdate(dialog);
}

void SetProgressPosition(ViewHandle dialog, std::int32_t position) {
  gRunState.progress = position;
  ViewSetBarPos(dialog, position);
  UpdatePercentLabel(dialog);
  ViewUpdate(dialog);
}

std::int32_t RecordProgress(std::int32_t sent, std::int32_t count) {
  // A count of 0 or below never reaches a division, and more records than the descriptor
  // declares never push the bar past the end of the record range.
  if (count <= 0 || sent <= 0) return 10;
  if (sent >= count) return 950;
  return static_cast<std::int32_t>(10 + static_cast<std::int64_t>(sent) * 940 / count);
}

void FinishWithSuccess(ViewHandle dialog) {
  gRunState.succeeded = true;
  ReleaseOpenResources();
  ViewEndDialog(dialog);
  ViewPostToMain(WMA_SHOW_SUCCESS);
}

void FinishWithFailure(ViewHandle dialog, std::int32_t code) {
  gRunState.failed = true;
  ReleaseOpenResources();
  ViewEndDialog(dialog);
  gRunState.failureCode = code;
  ViewPostToMain(WMA_SHOW_FAILURE);
}

int FinishWithMessage(InstanceHandle instance, ViewHandle dialog, int stringId) {
  (void)instance;  // texts come from LoadText, which knows the module on each host
  gRunState.failed = true;
  ReleaseOpenResources();
  // The run loads the two caption texts itself rather than reaching into the shell's start-up
  // copies: the table is constant, so the caption is the same, and the run needs no shell.
  char productName[TEXT_CAPACITY];
  char failureSuffix[TEXT_CAPACITY];
  LoadText(STR_PRODUCT_NAME, productName, TEXT_CAPACITY);
  LoadText(STR_FAILURE_SUFFIX, failureSuffix, TEXT_CAPACITY);
  std::snprintf(gScratchBuffer, SCRATCH_BUFFER_SIZE, "%s%s", productName, failureSuffix);
  LoadText(stringId, gTextBuffer, TEXT_BUFFER_SIZE);
  ViewShowError(dialog, gTextBuffer, gScratchBuffer);
  ViewEndDialog(dialog);
  ViewPostToMain(WMA_EXIT_FAILURE);
  return 0;
}
