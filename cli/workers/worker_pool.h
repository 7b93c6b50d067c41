// The workers of --each and --station: one process per device run, started, signalled, read and
// collected here for both. Each worker's report pipe and its exit (a pidfd) are sources of the
// one loop; nothing waits for a worker.
//
// A run ends once its worker's output has ended and the process has been collected: then its
// owner hears how it ended, with the result the worker reported, or none (the worker vanished:
// killed, crashed) and what the reports before told of the run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/event_loop/event_loop.h"
#include "cli/result_log/result_log.h"
#include "cli/workers/report.h"
#include "cli/workers/worker_process.h"

namespace cli {

struct WorkerEnd {
  bool hasResult = false;  // the worker reported its result
  Report result;           // that result (kResult)
  Report lastStatus;       // the last status it reported (kStatus), if any
  bool hasStatus = false;
  std::string note;  // how a worker without a result ended (its exit code or signal)
  WorkerProcess::Clock::time_point started{};
};

class WorkerPool {
 public:
  using Id = long;
  struct Handlers {
    std::function<void(const Report& status)> status;
    std::function<void(const WorkerEnd& end)> ended;
  };

  WorkerPool(EventLoop& loop, int recordsTotal) : loop_(loop), recordsTotal_(recordsTotal) {}
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // One run to start: its worker gets the run's id, the slot and label (a station's), the image's
  // options and descriptors, and a log that is a file to write its own line to.
  struct RunStart {
    std::string port;
    std::string runId;
    std::string slot;
    std::string label;
    std::vector<std::string> options;  // before the port (the image)
    std::vector<int> inherited;
    ResultLog* log = nullptr;
  };
  Id StartRun(const RunStart& run, Handlers handlers);

  // Starts a worker for `port`; -1 when it could not be started (nothing is left behind).
  Id Start(const std::string& port, const std::vector<std::string>& options,
           const std::vector<int>& inherited, Handlers handlers);
  void Signal(Id id, int signalNumber) const;
  void SignalAll(int signalNumber) const;
  // Ends the worker's group at once (SIGKILL): the kernel closes its port.
  void Kill(Id id) const { Signal(id, SIGKILL_NUMBER); }
  void KillAll() const { SignalAll(SIGKILL_NUMBER); }
  int Live() const { return static_cast<int>(workers_.size()); }

 private:
  static constexpr int SIGKILL_NUMBER = 9;

  struct Entry {
    WorkerProcess process;
    Handlers handlers;
    EventLoop::Id reportWatch = 0;
    EventLoop::Id exitWatch = 0;
    bool outputEnded = false;
    WorkerEnd end;
  };

  void Read(Id id);
  void TryCollect(Id id);

  EventLoop& loop_;
  int recordsTotal_;
  Id next_ = 1;
  std::map<Id, std::unique_ptr<Entry>> workers_;
};

}  // namespace cli
