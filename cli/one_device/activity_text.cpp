/*
 * Chooses the sentence for a run's current step and fills it with the port, record or second
 * counts that the status carries.
 */
#include "cli/one_device/activity_text.h"

#include "cli/texts/texts.h"
#include "run/run_activity.h"

namespace cli {

std::string ActivityText(const Status& s) {
  switch (s.step) {
    case ACTIVITY_PREPARING:
      return Get(Text::kPreparing);
    case ACTIVITY_OPENING_PORT:
      // Opening, identifying and reading share one sentence about the port and differ only in the
      // phrase passed last.
      return TryingPort(s.portNumber, s.portCount, s.portPath, Get(Text::kOpening));
    case ACTIVITY_IDENTIFYING:
      return TryingPort(s.portNumber, s.portCount, s.portPath, Get(Text::kIdentifying));
    case ACTIVITY_READING_INFO:
      return TryingPort(s.portNumber, s.portCount, s.portPath, Get(Text::kReadingInfo));
    case ACTIVITY_DEVICE_FOUND:
      return DeviceFound(s.portNumber, s.portPath);
    case ACTIVITY_DOWNLOAD_MODE:
      return Get(Text::kDownloadMode);
    case ACTIVITY_SENDING_RECORDS:
      return SendingRecords(s.recordsSent, s.recordsTotal);
    case ACTIVITY_WAITING_FOR_COMPLETION:
      return WaitingForCompletion(s.secondsWaited);
    case ACTIVITY_FINISHED:
      return Get(Text::kFinished);
    case ACTIVITY_STOPPED:
      return Get(Text::kStopped);
    // A step without a sentence gives an empty text, not an error.
    default:
      return {};
  }
}

}  // namespace cli
