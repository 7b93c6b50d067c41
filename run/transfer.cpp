// Image transfer: download mode, one record per step, end of data, completion wait, acknowledgment.
#include "common/string_table.h"
#include "image/image_reader.h"
#include "image/record_line.h"
#include "modem/at_command.h"
#include "protocol/device_contract.h"
#include "protocol/device_packet.h"
#include "run/run.h"
#include "run/run_internal.h"
#include "serial/clock.h"
#include "serial/com_port.h"
#include "serial/receive.h"

namespace {

constexpr std::int32_t PROGRESS_DATA_END = 950;
constexpr std::uint32_t SUCCESS_PAUSE_MS = 1000;

int EnterDownloadMode(ViewHandle dialog) {
  // An image that declares no records has no progress scale and nothing to send: refuse it
  // before the device is switched into download mode.
  if (RunImage()->recordCount <= 0) {
    FinishWithFailure(dialog, FAIL_IMAGE_RECORD);
    return RUN_TRUE;
  }
  const int mode = SendStringCommand(STR_CMD_DOWNLOAD_MODE, DOWNLOAD_MODE_LINE_TIMEOUT_MS);
  if (mode != AT_OK) {
    FinishWithFailure(dialog, mode == AT_WRITE_FAILED ? FAIL_LINE_WRITE : FAIL_DOWNLOAD_MODE);
    return RUN_TRUE;
  }
  OpenImage(RunImage());
  gRunState.counter = 0;
  gRunState.step = 1;
  gRunState.lastRecordTaken = false;
  ViewPostStep(dialog);
  ViewUpdate(dialog);
  return RUN_TRUE;
}

// Reads one packet and ends the run unless it is `expected`; true when it was.
bool ExpectPacket(ViewHandle dialog, int expected) {
  const int code = ReadDevicePacket(PACKET_BYTE_TIMEOUT_MS);
  if (code < 0) {
    FinishWithFailure(dialog, FAIL_NO_PACKET);
    return false;
  }
  if (code == PKT_ERROR) {
    FinishWithFailure(dialog, FAIL_DEVICE_ERROR);
    return false;
  }
  if (code != expected) {
    FinishWithFailure(dialog, FAIL_WRONG_PACKET);
    return false;
  }
  return true;
}

int SendOneRecord(ViewHandle dialog) {
  const int result = ReadRecord(gRunState.record, &gRunState.recordLength);
  if (result == RECORD_LAST) {
    gRunState.lastRecordTaken = true;
  } else if (result < 0) {
    FinishWithFailure(dialog, FAIL_IMAGE_RECORD);
    return RUN_TRUE;
  }
  // A line that did not go out whole leaves the device with a hole in its image: the run ends
  // here, and nothing more is written.
  if (SendRecordLine(gRunState.record, gRunState.recordLength) != WRITE_OK) {
    FinishWithFailure(dialog, FAIL_LINE_WRITE);
    return RUN_TRUE;
  }
  ++gRunState.counter;
  SetProgressPosition(dialog, RecordProgress(gRunState.counter, RunImage()->recordCount));

  // One look at the driver, not a wait, unless the last record has gone.
  if (RxCount() > 0 || gRunState.lastRecordTaken) {
    if (!ExpectPacket(dialog, PKT_DATA_END)) return RUN_TRUE;
    gRunState.step = 2;
    gRunState.progress = PROGRESS_DATA_END;
    ViewSetBarPos(dialog, PROGRESS_DATA_END);
    gRunState.counter = 0;
    ViewUpdate(dialog);
  }
  ViewPostStep(dialog);
  return RUN_TRUE;
}

int WaitForCompletion(ViewHandle dialog) {
  StartTimer();
  bool byteWaiting = RxCount() > 0;
  while (!byteWaiting) {
    ViewUpdate(dialog);
    const std::uint32_t elapsed = ElapsedMs();
    if (elapsed >= COMPLETION_INTERVAL_MS) break;
    LineWaitForInputBetweenRepaints(ComPortHandle(), COMPLETION_INTERVAL_MS - elapsed);
    byteWaiting = RxCount() > 0;
  }

  if (!byteWaiting) {
    if (gRunState.counter >= COMPLETION_INTERVALS - 1) {
      FinishWithFailure(dialog, FAIL_COMPLETION_TIMEOUT);
      return RUN_TRUE;
    }
    ++gRunState.counter;
    gRunState.progress = PROGRESS_DATA_END + (5 * gRunState.counter) / 2;
    ViewSetBarPos(dialog, gRunState.progress);
    UpdatePercentLabel(dialog);
    ViewPostStep(dialog);
    ViewUpdate(dialog);
    return RUN_TRUE;
  }

  // The timer is not read past this point: the packet read restarts it.
  if (!ExpectPacket(dialog, PKT_DONE)) return RUN_TRUE;
  // The second byte is not written after a failed first one.
  if (WriteByte(ESC) != WRITE_OK || WriteByte(PKT_DONE_ACK) != WRITE_OK ||
      FlushComPort() != WRITE_OK) {
    FinishWithFailure(dialog, FAIL_LINE_WRITE);
    return RUN_TRUE;
  }
  SetProgressPosition(dialog, PROGRESS_MAX);
  ClockSleepMs(SUCCESS_PAUSE_MS);
  FinishWithSuccess(dialog);
  return RUN_TRUE;
}

}  // namespace

int TransferStep(ViewHandle dialog) {
  switch (gRunState.step) {
    case 0:
      return EnterDownloadMode(dialog);
    case 1:
      return SendOneRecord(dialog);
    case 2:
      return WaitForCompletion(dialog);
    default:
      FinishWithFailure(dialog, FAIL_TRANSFER_STEP);
      return RUN_TRUE;
  }
}
