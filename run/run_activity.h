// What the run is doing and how far it has got, asked of the run's state by the front ends, so
// that none of them decodes its phase and step numbers: a renumbered step changes this file and
// its table test, not what a front end shows or says after an interruption.
#pragma once

#include <cstdint>

enum RunActivity : int {
  ACTIVITY_PREPARING = 0,           // the progress scale is being set up; no port opened yet
  ACTIVITY_OPENING_PORT,            // opening the port of the current attempt and resetting it
  ACTIVITY_IDENTIFYING,             // asking the device who it is
  ACTIVITY_READING_INFO,            // asking for the device's information line
  ACTIVITY_DEVICE_FOUND,            // every detection query answered; the transfer follows
  ACTIVITY_DOWNLOAD_MODE,           // sending the download-mode command
  ACTIVITY_SENDING_RECORDS,         // the record loop
  ACTIVITY_WAITING_FOR_COMPLETION,  // the device has taken the records; waiting for it to finish
  ACTIVITY_FINISHED,                // ended in success
  ACTIVITY_STOPPED,                 // ended in a failure, or about to (a step out of its range)
};

enum RunStage : int {
  STAGE_BEFORE = 0,       // no step has run yet: this run has opened no port
  STAGE_DETECTING,        // ports are tried; the download-mode command has not been sent
  STAGE_TRANSFERRING,     // download mode may have been entered: the device's image is incomplete
  STAGE_DEVICE_FINISHED,  // the device reported completion and was acknowledged
  STAGE_ENDED,            // the run has ended; its port and image are closed
};

RunActivity CurrentRunActivity();
RunStage CurrentRunStage();

// The attempt of the detection, which is also the index of the port tried (0 is COM1).
std::int32_t RunPortIndex();
// Every detection query was answered: the answers below are the found device's.
bool RunDeviceFound();
const char* RunIdentAnswer();
const char* RunInfoAnswer();
// Records sent so far: 0 before the record loop, the count during it (and after a failure in it);
// -1 once the device has taken the records (the count is no longer held; a front end keeps the
// last one it saw).
std::int32_t RunRecordsSent();
// Seconds waited for the device to finish so far; 0 outside that wait.
std::int32_t RunSecondsWaitedForCompletion();
// The code of a numbered failure; 0 for any other ending and while the run goes on.
std::int32_t RunFailureCode();
