// The station's texts in English and Japanese (the language chosen for the whole front end).
#pragma once

#include <string>

namespace cli::station {

enum class StationText {
  kNoUnit,           // a folder slot without an entry
  kNotAPort,         // an entry that is no serial port
  kWaitingForUnit,   // a fixed port with no unit known on it
  kWaitingForReply,  // a folder entry whose unit has not answered yet
  kRemoveUnit,       // the run has ended
  kPulledRunEnding,  // the unit was pulled during its run, which is still ending
  kStopping,
  kOk,
  kFailed,
  kNoAnswer,
  kInterrupted,
  kUnitsPerHour,
  kNewSlot,
  kPlugged,
  kPluggedNotAPort,
  kRemoved,
  kPulled,
  kFolderRemoved,
  kSlots,
  kWriting,
  kLineWaiting,       // runs waiting for the line's store
  kLineSetAside,      // runs the line's store refused for their content
  kStoreWaiting,      // runs waiting for the station's store
  kLogWaiting,        // lines waiting for the log
  kNotTakingUnits,    // neither the log nor the store can record a run
  kTakingUnitsAgain,  // ... and now one of them can again
  kCount,             // last: the number of texts (each has its entry in both languages: checked)
};

const char* Say(StationText text);

// "unit arrived: Q-VARD Q-57TM3, Q57TM3 FW 1.00 SN 57000123"
std::string UnitArrived(const std::string& ident, const std::string& info);
// "unit 12 started"
std::string UnitStarted(int unit);
// "unit 12: ok (48.1 s); remove the unit"
std::string UnitEnded(int unit, const std::string& result, double seconds);
// "station: watching /dev/serial/by-path" / "station: 16 ports"
std::string WatchingFolder(const std::string& folder);
std::string FixedPorts(int count);
// Why the station stopped, from the `stopped` event's reason ("signal", "folder-removed") and
// signal: "SIGTERM", "the watched folder was removed"; an unknown reason as it is.
std::string StopReason(const std::string& reason, int signalNumber);
// "station stopped (SIGTERM) after 1:02:03"; `why` is StopReason's text, or a reason or a
// signal's name, which it becomes.
std::string StoppedAfter(const std::string& why, const std::string& duration);

}  // namespace cli::station
