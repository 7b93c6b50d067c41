// The download run: the progress dialog's message handling, the detection and transfer steps,
// the progress scale and the three endings. Portable: it reaches its window through view.h.
#pragma once

#include <cstdint>

#include "image/firmware_image.h"
#include "run/run_state.h"
#include "run/view.h"

// The instance handle the run loads texts with (kept by start-up); opaque to the run.
void SetRunInstance(InstanceHandle instance);
// The image the transfer sends: kEmbeddedFirmwareImage unless another is set (tests); nullptr
// returns to the embedded one.
void SetRunImage(const FirmwareImage* image);

// WM_INITDIALOG of the progress dialog: resets the run and posts the first step. Returns TRUE.
int RunOnInitDialog(ViewHandle dialog);
// WMA_STEP: runs one step of the current phase; FALSE (nothing run) once the run has ended.
int RunOnStep(ViewHandle dialog);

int DetectStep(ViewHandle dialog);
int TransferStep(ViewHandle dialog);
void UpdatePercentLabel(ViewHandle dialog);
void FinishWithSuccess(ViewHandle dialog);
void FinishWithFailure(ViewHandle dialog, std::int32_t code);
int FinishWithMessage(InstanceHandle instance, ViewHandle dialog, int stringId);

// The progress position after `sent` of `count` records: 10 + sent * 940 / count, kept within
// 10..950 (a count of 0 or below gives 10).
std::int32_t RecordProgress(std::int32_t sent, std::int32_t count);
