// The command line of q57tm3dl-cli, parsed with CLI11 from one table of options that also makes
// the help. Errors come back as texts in the chosen language (cli/texts/option_texts.h), not as
// CLI11's own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/runs/run_record.h"

namespace cli {

struct Options {
  bool help = false;
  bool version = false;  // --version: print the versions and exit
  bool ask = false;
  bool each = false;
  bool station = false;    // --station: units written as they arrive, until stopped
  bool json = false;       // --json: the station's events as JSON lines
  bool worker = false;     // one port of --each or --station, reporting to its parent on stdout
  std::string workerRun;   // what the worker is given: its run, as one value (workers/worker.h)
  std::string labelsFile;  // --labels: the slots' labels
  std::string http;        // --http: [ADDR:]PORT of the station's dashboard
  std::string suspectAfterText;        // --suspect-after, as given
  int suspectAfter = 3;                // ... as a number (yield::kDefaultSuspectAfter unless given)
  std::vector<std::string> httpHosts;  // --http-host (repeatable): names the dashboard answers to
  std::string log;
  std::string imageFile;         // --image
  std::string imageVersionText;  // --image-version
  std::vector<std::string> ports;
  std::string store;          // --store: the SQLite file runs are recorded in
  std::string stationName;    // --station-name; empty: the host name
  bool history = false;       // --history: show the runs a store holds
  std::string historyUnit;    // --unit
  std::string historySince;   // --since
  std::string historyUntil;   // --until
  std::string historyResult;  // --result
  // --history's filters by a column's exact value (--serial): column -> the text; empty: none.
  std::map<std::string, std::string> historyExact;
  // The record's settings (--serial-pattern): run_record.h's RecordOptions().
  RecordContext record;
  std::string historyFormat;  // --format
  std::string lineStore;      // --line-store: the line's PostgreSQL (a libpq conninfo or URI)
  // --summary (with --history): each slot's units instead of the runs
  bool historySummary = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the arguments are good
};

ParsedOptions ParseOptions(int argc, const char* const* argv);

// The help, for `program` (argv[0]), describing `imageDescription` (the image the run would write).
std::string HelpText(const std::string& program, const std::string& imageDescription);

// A worker's options: what it is given (workers/worker.h's WorkerRun, as its text).
std::vector<std::string> WorkerOptions(const std::string& run);

}  // namespace cli
