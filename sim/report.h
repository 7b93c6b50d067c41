// What the simulator writes down for the report, and the report as JSON (see the README for its
// fields).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "digest/evp_sha256.h"
#include "sim/output_queue.h"
#include "sim/power.h"
#include "sim/srecord.h"

namespace q57sim {

struct BadLine {
  long number;  // 1-based among the lines received in download mode
  std::string reason;
};

struct CommandRecord {
  std::string text;   // as received, the download command's code masked
  std::string reply;  // "OK", "ERROR", or "" when nothing was sent
};

// The device's clock readings; -1 when the event has not happened.
struct DownloadTimes {
  Millis modeOk = -1;  // the download command's OK
  Millis firstLine = -1;
  Millis lastLine = -1;
  Millis dataEndSent = -1;
  Millis doneSent = -1;
  Millis ackReceived = -1;
};

// What one download left: a fresh one with each accepted download command. It outlives the
// session, so the report written after the close shows the download that ended with it.
struct DownloadRecord {
  DownloadTimes times;
  long linesReceived = 0;
  long goodLines = 0;
  std::uint64_t bytes = 0;  // taken in download mode: the lines and ESC pairs
  long dataRecords = 0;
  std::size_t overlapBytes = 0;
  std::vector<BadLine> badLines;
  std::vector<std::string> hostPackets;  // unexpected ESC sequences from the host
  std::vector<std::string> packetsSent;
  std::string header;
  std::optional<std::uint32_t> startAddress;
  digest::Sha256 recordsHash;  // the good lines, CR LF included
  MemoryImage image;
};

// What the whole run left.
struct RunRecord {
  Millis start = 0;  // the device's clock reading when it was set up
  Millis firstCommand = -1;
  std::vector<CommandRecord> commands;
  int downloadSessions = 0;
  int hostCloses = 0;
  int completions = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesWhileOff = 0;  // taken and dropped while the power was off
  std::vector<PowerEvent> power;    // the state at the start, then each switching
};

// The report: ASCII JSON, received bytes as code points of the same value.
std::string ReportJson(const RunRecord& run, const DownloadRecord& download);

}  // namespace q57sim
