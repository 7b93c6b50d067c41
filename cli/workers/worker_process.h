// One worker process as its parent sees it: this program started again in its worker mode for one
// port, its reports read from a pipe, its end seen through a pidfd, so that neither the reading
// nor the collection ever waits.
//
// A worker runs in a process group of its own, so a terminal's Ctrl-C reaches only its parent,
// which passes it on; and it never outlives its parent: the parent's end, however it comes,
// sends the worker SIGHUP (PR_SET_PDEATHSIG), which stops its run as any signal does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/workers/report.h"

namespace cli {

class WorkerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  WorkerProcess() = default;
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts the worker for `run` (WorkerRunText). `inherited`: descriptors the worker keeps across
  // its exec (the log, the shared image). False when it could not be started.
  bool Start(const std::string& run, const std::vector<int>& inherited);

  // Readable while reports come; -1 once its output has ended.
  int ReportDescriptor() const { return fd_; }
  // Readable once the process has ended; -1 once it has been collected.
  int ExitDescriptor() const { return pidfd_; }
  // Reads what is there and hands each whole report to `take`; false once the output has ended
  // (the descriptor is then closed).
  bool ReadReports(int recordsTotal, const std::function<void(const Report&)>& take);
  // Collects the process if it has ended, without waiting; true once collected.
  bool Collect();
  bool Collected() const { return collected_; }

  // Passes a signal on to the worker's group; nothing once it has been collected.
  void Signal(int signalNumber) const;

  // For a worker that ended without a result: how it ended, as the log's note keeps it (English;
  // cli::ShownNote gives it in the chosen language).
  std::string EndNote() const;
  Clock::time_point Started() const { return start_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;     // read end of the worker's stdout
  int pidfd_ = -1;  // the process, readable once it has ended
  bool collected_ = false;
  int waitStatus_ = 0;
  std::string pending_;  // bytes after the last full line
  Clock::time_point start_{};
};

}  // namespace cli
