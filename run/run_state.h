// The one record of a download run, its phases and failure codes.
#pragma once

#include <cstdint>

#include "image/image_reader.h"

enum RunPhase : std::int32_t {
  PHASE_DETECT = 0,
  PHASE_TRANSFER = 1,
};

enum FailureCode : std::int32_t {
  FAIL_DETECT_STEP = 1,
  FAIL_TRANSFER_STEP = 2,
  FAIL_DOWNLOAD_MODE = 5,
  FAIL_IMAGE_RECORD = 7,
  FAIL_NO_PACKET = 8,
  FAIL_DEVICE_ERROR = 9,
  FAIL_WRONG_PACKET = 10,
  FAIL_COMPLETION_TIMEOUT = 11,
  FAIL_LINE_WRITE = 12,  // a record line, the download-mode command or the acknowledgment did not
                         // go out whole within the write time-out
};

constexpr int PROGRESS_MAX = 1000;

struct RunState {
  RunPhase phase;
  std::int32_t step;
  std::int32_t attempt;
  std::int32_t counter;
  bool lastRecordTaken;
  std::int32_t progress;
  std::int32_t shownPercent;
  bool failed;
  bool succeeded;
  std::int32_t failureCode;
  char identAnswer[128];
  char infoAnswer[128];
  std::uint8_t record[RECORD_BUFFER_SIZE];
  std::int32_t recordLength;
};

extern RunState gRunState;
