// The command line of q57tm3dl-cli, parsed with CLI11 from one table of options that also makes
// the help. Errors come back as texts in the chosen language (cli/texts/option_texts.h), not as
// CLI11's own.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Options {
  bool help = false;
  bool version = false;  // --version: print the versions and exit
  bool ask = false;
  bool each = false;
  bool station = false;    // --station: units written as they arrive, until stopped
  bool json = false;       // --json: the station's events as JSON lines
  bool worker = false;     // one port of --each, reporting to its supervisor on stdout
  int workerImageFd = -1;  // a worker's image: an inherited sealed memfd (image_file/image_share.h)
  int workerLogFd = -1;    // a worker's log: its supervisor's, inherited (result_log/result_log.h)
  std::string workerLogPath;  // the path that log follows (rotation)
  std::string workerSlot;     // a station's worker: the slot its unit is in, for the log line
  std::string workerLabel;    // ... and its label
  std::string workerRunId;    // a worker's run id, given by its parent
  std::string labelsFile;     // --labels: the slots' labels
  std::string http;           // --http: [ADDR:]PORT of the station's dashboard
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
  std::string historyFormat;  // --format
  std::string lineStore;      // --line-store: the line's PostgreSQL (a libpq conninfo or URI)
  std::string workerStore;    // a worker's store: the path its parent opened
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the arguments are good
};

ParsedOptions ParseOptions(int argc, const char* const* argv);

// The help, for `program` (argv[0]), describing `imageDescription` (the image the run would write).
std::string HelpText(const std::string& program, const std::string& imageDescription);

// The worker's options for the image shared through descriptor `fd`.
std::vector<std::string> WorkerImageOptions(int fd);
// The worker's options for the log it inherits as descriptor `fd`, following `path` (the
// supervisor's, ResultLog::PathOf; none when empty).
std::vector<std::string> WorkerLogOptions(int fd, const std::string& path);
// A worker's options for its run: its id, and for a station's the slot its unit is in and its
// label.
std::vector<std::string> WorkerRunOptions(const std::string& runId, const std::string& slot,
                                          const std::string& label);

// The worker's options for recording its run in the store at `path` as station `station`.
std::vector<std::string> WorkerStoreOptions(const std::string& path, const std::string& station);

}  // namespace cli
