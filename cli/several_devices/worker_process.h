// One worker process as its parent sees it: started as this program in its worker mode for one
// port, read for its reports (report.h) until its output ends, then collected. The supervisor of
// --each holds one per port; anything else that runs devices in parallel uses the same.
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

#include "cli/several_devices/report.h"

namespace cli {

class WorkerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  WorkerProcess() = default;
  ~WorkerProcess();
  WorkerProcess(WorkerProcess&& other) noexcept;
  WorkerProcess& operator=(WorkerProcess&& other) noexcept;
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts the worker for `port` with `options` before the port (the image). `logDescriptor`: an
  // open log the worker inherits and writes its line to, or -1. False when it could not be
  // started.
  bool Start(const std::string& port, const std::vector<std::string>& options,
             int logDescriptor = -1);

  // The descriptor to poll for its reports; -1 once its output has ended.
  int ReportDescriptor() const { return fd_; }
  bool Running() const { return fd_ >= 0; }
  // Reads what is there and hands each whole report to `take`. When the output ends the worker is
  // collected: Running() turns false and WaitStatus() holds how it ended.
  void ReadReports(int recordsTotal, const std::function<void(const Report&)>& take);

  // Passes a signal on to the worker's group; nothing once it has been collected.
  void Signal(int signalNumber) const;
  // Ends the worker's group at once (SIGKILL): the kernel closes its port.
  void Kill() const;

  int WaitStatus() const { return waitStatus_; }
  // For a worker that ended without a result: how it ended, as the log's note keeps it (English;
  // cli::ShownNote gives it in the chosen language).
  std::string EndNote() const;
  Clock::time_point Started() const { return start_; }

 private:
  void Release();

  pid_t pid_ = -1;
  int fd_ = -1;  // read end of the worker's stdout
  bool collected_ = false;
  int waitStatus_ = 0;
  std::string pending_;  // bytes after the last full line
  Clock::time_point start_{};
};

}  // namespace cli
