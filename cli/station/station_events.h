// What the station tells the line as things happen: with --json one JSON object a line on
// stdout for every event (the schema is in cli/README.md and is a stable interface); without a
// terminal one line of text per event; on a terminal nothing here (the screen shows it) but the
// final tally.
#pragma once

#include <string>

#include "cli/one_device/run_outcome.h"
#include "cli/result_log/result_log.h"
#include "cli/station/port_probe.h"
#include "cli/station/tally.h"
#include "cli/terminal/status_line.h"

namespace cli::station {

enum class OutputMode { kScreen, kLines, kJson };

class EventStream {
 public:
  explicit EventStream(OutputMode mode) : mode_(mode) {}

  // `folder` empty for fixed ports.
  void Station(const std::string& folder, int ports, const LogImage& image, int recordsTotal);
  void Slot(const std::string& slot, const std::string& port);
  void Plugged(const std::string& slot, bool serialPort);
  void Arrived(const std::string& slot, const ProbeResult& probe);
  void Started(const std::string& slot, int unit);
  // Called at most once per whole percent of a run; the lines of text come every ten.
  void Progress(const std::string& slot, int unit, int percent, const Status& status);
  void Ended(const std::string& slot, int unit, const RunOutcome& outcome);
  void Removed(const std::string& slot, bool duringRun);
  // `signalNumber` 0 when the station stopped for another reason (`reason`).
  void Stopped(const std::string& reason, int signalNumber, int exitCode, const Tally& tally,
               double seconds);

 private:
  void Json(const std::string& event, nlohmann::json fields);
  void Line(const std::string& slot, const std::string& text);

  OutputMode mode_;
};

// The last result as a row or a line shows it: "ok", "009 the device reported an error" ...
std::string ResultText(const RunOutcome& outcome);

}  // namespace cli::station
