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
#include "cli/store/run_store.h"
#include "cli/workers/report.h"
#include "cli/workers/worker_process.h"

namespace cli {

// What every run of --each or --station shares: how its worker is started (the image, the log it
// writes its own line to, the store it records its run in) and what its owner's sinks write.
struct WorkerSettings {
  int image = -1;            // the image shared with the workers (a sealed memfd); -1: built in
  ResultLog* log = nullptr;  // open, or nullptr
  RecordContext context;     // what every record of the runs carries
  int recordsTotal = 0;
  store::RunStore* store = nullptr;  // open, or nullptr
};

// How a run ended. `outcome` stands: the worker's reported result, or the line it had logged
// before it vanished, or else what its reports had shown (failed, with how the worker ended).
struct WorkerEnd {
  RunRecord outcome;
  bool logged = false;     // its log line is written (by the worker)
  std::string logError;    // why the worker could not write it
  bool stored = false;     // recorded in the store (by the worker)
  std::string storeError;  // why the worker could not record it
  // No result and no line of its own: its owner may know better why it ended (the unit pulled,
  // the station stopped) and says so in `outcome`.
  bool vanished = false;
  DeviceFirmware reached = DeviceFirmware::kUnchanged;  // as its last report told
};

class WorkerPool {
 public:
  using Id = long;
  struct Handlers {
    std::function<void(const Report& status)> status;
    std::function<void(const WorkerEnd& end)> ended;
  };

  // `settings` outlive the pool.
  WorkerPool(EventLoop& loop, const WorkerSettings& settings) : loop_(loop), settings_(settings) {}
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // One run to start: its worker is given `known` (its id, start, its port as its one candidate,
  // a station's slot and label and the unit's identity as the probe heard it) beside what every
  // worker gets (WorkerSettings).
  Id StartRun(const RunRecord& known, Handlers handlers);

  // -1 when the worker could not be started: its end has been told already.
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
    RunRecord known;
    ResultLog::Position logSince;  // its line, if it wrote one, is after this
    bool hasResult = false;
    Report result;
    bool hasStatus = false;
    Report lastStatus;
  };

  void Read(Id id);
  void TryCollect(Id id);
  // The end of a run without a result: its own line if it wrote one, else what it had shown.
  WorkerEnd Ended(const Entry& entry, const std::string& how) const;

  EventLoop& loop_;
  const WorkerSettings& settings_;
  Id next_ = 1;
  std::map<Id, std::unique_ptr<Entry>> workers_;
};

}  // namespace cli
