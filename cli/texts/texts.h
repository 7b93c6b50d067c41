// The front end's own texts in English and Japanese. Where the program's string table has the
// text (prompt, failure caption, no device found), the Japanese one is the table's, unchanged.
// Every text the front end prints comes from here (or from option_texts.cpp: help and argument
// errors), in UTF-8; cli/texts/output_encoding.h converts them for a locale of another encoding.
#pragma once

#include <string>

#include "cli/runs/run_outcome.h"
#include "cli/texts/language.h"

namespace cli {

void SetLanguage(Language language);
Language CurrentLanguage();
// Whether the texts are Japanese, and the one of two texts that is in the current language.
bool Japanese();
const char* Pick(const char* english, const char* japanese);
// The language and encoding `choice` names: the language is set, and stdout (unless
// `keepStdout`: a worker's reports are UTF-8 JSON) and stderr convert into the encoding.
void UseTexts(const TextChoice& choice, bool keepStdout);

enum class Text {
  kDownloadFinished,  // the success dialog's first line
  kPowerCycle,        // the success dialog's second line
  kDownloadFailed,    // the failure dialog's text
  kPreparing,
  kOpening,
  kIdentifying,
  kReadingInfo,
  kDownloadMode,
  kFinished,
  kStopped,
  kInterrupted,
  kNoDevice,  // result column of the summary
  kOk,
  kSummaryPort,
  kSummaryDevice,
  kSummaryResult,
  kSummaryRecords,
  kSummaryTime,
  kTimeLeft,  // "ETA" of the status line
  kStopping,  // a stop that takes more than a moment
  kCount,     // last: the number of texts (each has its entry in both languages: checked)
};

const char* Get(Text text);
// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other.
const char* SignalName(int signalNumber);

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
// The same in `language`, whatever the front end's (a page that chose its own).
const char* Reason(int code, Language language);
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
// The active image for people: "the built-in firmware image (version 1.10, 9319 records)" or
// "FILE (version unknown, 3 records)".
std::string ImageDescription();

// --version: the program's version, the built-in image's version and the hash of its lines.
std::string VersionReport(const std::string& programVersion, const std::string& builtInVersion,
                          int builtInRecords, const std::string& builtInSha256);

// "warning: PATH is not a serial device; port 3 will not open"
std::string NotASerialDevice(const std::string& path, std::size_t portNumber);
// "warning: PATH is in use by another program"
std::string PortInUse(const std::string& path);
enum class InternalError { kTwoPosts, kNoNextStep, kUnexpectedMessage };
std::string InternalErrorText(InternalError error, unsigned message = 0);
std::string CannotHandleSignals();

// The result log.
std::string CannotOpenLog(const std::string& path, const std::string& reason);
std::string FifoWithoutReader();
// A lock file that could not be made or taken.
std::string CannotLock(const std::string& file, const std::string& reason);
// What to do about a port this user may not open: "join the group dialout".
std::string JoinGroup(const std::string& group);
// --labels FILE: a line without a label, a slot labelled twice.
std::string LabelMissing(const std::string& name);
std::string LabelTwice(const std::string& name);
// A log FIFO whose reader has stopped reading for longer than its backlog holds.
std::string LogReaderBehind();
// A run's line that did not reach the log; `port` empty for a run without --each.
// A file's line that could not be written now: it waits, and is written once the log takes lines.
std::string LogLineWaits(const std::string& path, const std::string& port,
                         const std::string& reason);
std::string LogTakesLinesAgain(const std::string& path, long late);
std::string LogLineNotWritten(const std::string& path, const std::string& port,
                              const std::string& reason);
// The --image file could not be handed to the workers of --each.
std::string ImageNotShared(const std::string& reason);
// --image FILE is a FIFO nobody writes yet.
std::string WaitingForFifo(const std::string& path);

// Why a run ended without a result or without a device, as the log's `note` keeps it: always
// English (the log is read by programs); ShownNote gives it in the chosen language.
enum class Note {
  kRunBrokeOff,
  kWorkerNotStarted,
  kWorkerSignal,
  kWorkerExit,
  kPortBusy,
  kNotAPort,
  kSupervisorEnded,         // an interrupted worker's: its supervisor's end stopped it
  kSecondSignal,            // a worker ended at once by a second signal
  kUnitRemoved,             // a station's unit taken from its socket during its run
  kRemovedAfterCompletion,  // ... after it had reported completion: its download is whole
  kPermissionDenied,        // a port this user may not open
  kWorkerUnresponsive,      // a worker that did not stop when told and was killed
  kStationStopped,          // a run its station stopped for a reason of its own
  kOtherStation,            // a device another station holds
  kNothingRecords,          // a slot that takes no unit while neither log nor store records one
  kCount,                   // last: the number of notes
};
std::string LogNote(Note note, int number = 0);
std::string ShownNote(const std::string& logNote);
// A no-device cell of the summary with its reason: "no device: in use by another program".
std::string NoDeviceBecause(const std::string& logNote);

// The line after an interruption: the signal, the port closed, what the device holds.
std::string InterruptionLine(DeviceFirmware firmware, int signalNumber);
// At the prompt, before any port was opened.
std::string InterruptedBeforeRun(int signalNumber);
// The summary's result for an interrupted run: "interrupted (firmware incomplete)".
std::string InterruptedCell(DeviceFirmware firmware);

}  // namespace cli
