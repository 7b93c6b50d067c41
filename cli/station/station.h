// --station: every unit written as it is plugged in, for a whole shift. Each slot is a socket
// a unit is put into: an entry of a watched folder (such as /dev/serial/by-path) or a fixed port.
// A unit that identifies itself gets the whole download in a worker process of its own; a unit
// whose run has ended is never written again until it has gone.
//
// Everything passes as events (cli/events/) from the one loop to the sinks: the screen or lines
// of text, --json, the result log.
#pragma once

#include <string>
#include <vector>

#include "cli/result_log/result_log.h"
#include "cli/station/slot_labels.h"
#include "cli/store/uploader.h"
#include "cli/workers/worker_pool.h"

namespace cli {

enum class StationOutput { kScreen, kLines, kJson };

struct StationSettings : WorkerSettings {
  std::string folder;              // the watched folder; empty with fixed ports
  std::vector<std::string> ports;  // the fixed ports
  StationOutput output = StationOutput::kLines;
  station::SlotLabels labels;
  int dashboardSocket = -1;                     // --http: listening already (taken over), or -1
  std::string dashboardUrl;                     // where it listens
  std::vector<std::string> dashboardHostNames;  // names a request's Host may give (host_check.h)
  store::Uploader* uploader = nullptr;          // copies the store to the line's; or nullptr
};

// Sorts the command line's paths into one folder or fixed ports, without opening anything: a
// single folder is watched; otherwise every path must be a serial port, each named once. An
// error text for bad paths (a missing folder or port included), empty when they are good.
std::string ChooseStationSources(const std::vector<std::string>& paths, StationSettings* settings);

// Runs until SIGINT, SIGTERM or SIGHUP (exit code 128 + the signal) or until the watched folder
// is removed (exit code 1). 2 when the folder cannot be watched.
int RunStation(const StationSettings& settings);

}  // namespace cli
