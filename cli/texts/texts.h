// The front end's own texts in English and Japanese. Where the program's string table has the
// text (prompt, failure caption, no device found), the Japanese one is the table's, unchanged.
#pragma once

#include <string>

#include "cli/one_device/run_outcome.h"
#include "cli/texts/language.h"

namespace cli {

void SetLanguage(Language language);
Language CurrentLanguage();

enum class Text {
  kDownloadFinished,  // the success dialog's first line
  kPowerCycle,        // the success dialog's second line
  kDownloadFailed,    // the failure dialog's text
  kPreparing,
  kOpening,
  kIdentifying,
  kReadingInfo,
  kDetecting,
  kDownloadMode,
  kTransferring,
  kFinished,
  kStopped,
  kWaiting,
  kInterrupted,
  kNoDevice,  // result column of the summary
  kOk,
  kSummaryPort,
  kSummaryDevice,
  kSummaryResult,
  kSummaryRecords,
  kSummaryTime,
  kStopping,  // a stop that takes more than a moment
};

const char* Get(Text text);

// "trying port 2 of 6: /dev/ttyUSB1 (identifying the device)"
std::string TryingPort(int number, int count, const std::string& path, const char* doing);
std::string DeviceFound(int number, const std::string& path);
std::string SendingRecords(int sent, int total);
std::string WaitingForCompletion(int seconds);
// The head of --each's compact view: "12 ports: 7 running, 3 ok, 2 failed"
std::string EachCounts(int ports, int running, int ok, int failed);
// "Reason: 009 (the device reported an error)"; the code always as three digits.
std::string ReasonLine(int code);
// "009 the device reported an error"
std::string FailureCell(int code);
const char* Reason(int code);
// The failure caption: product name and failure suffix (string table) in Japanese.
std::string FailureCaption();
// No device on any port given (string 201 in Japanese).
std::string NoTargetMessage();
// The records went only in part before the device ended them, as it may.
std::string EarlyEnd(int sent, int total);
std::string PromptCaption();
// The active image's version fills the prompt ("unknown" when a file came without --version).
std::string Prompt();
// "Image: built-in, version 1.10, 9319 records"
std::string ImageLine(const std::string& description);

// The line after an interruption: the signal, the port closed, what the device holds.
std::string InterruptionLine(DeviceFirmware firmware, int signalNumber);
// At the prompt, before any port was opened.
std::string InterruptedBeforeRun(int signalNumber);
// The summary's result for an interrupted run: "interrupted (firmware incomplete)".
std::string InterruptedCell(DeviceFirmware firmware);

}  // namespace cli
