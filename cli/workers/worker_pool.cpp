/*
 * Starts a process for each run, follows its reports through the event loop and tells the caller
 * how the run ended. Read keeps the latest status and the result in the run's entry. The end of
 * the output and the exit of the process can come in either order; both lead to TryCollect, which
 * tells the end only when it has both. If no result came, Ended takes the run's own line from the
 * log or else builds the record of a vanished run.
 */
#include "cli/workers/worker_pool.h"

#include <signal.h>

#include "cli/texts/texts.h"
#include "cli/workers/run_end.h"
#include "cli/workers/worker.h"

namespace cli {

static_assert(SIGKILL == 9);

// The watches' callbacks hold this pool's address, so they must leave the loop before the pool is
// gone.
WorkerPool::~WorkerPool() {
  for (auto& [id, entry] : workers_) {
    loop_.Remove(entry->reportWatch);
    loop_.Remove(entry->exitWatch);
  }
}

WorkerPool::Id WorkerPool::StartRun(const RunRecord& known, Handlers handlers) {
  auto entry = std::make_unique<Entry>();
  entry->known = known;
  entry->handlers = std::move(handlers);
  WorkerRun run;
  run.run = known;
  run.context = settings_.context;
  run.imageDescriptor = settings_.image;
  std::vector<int> inherited;
  if (settings_.image >= 0) inherited.push_back(settings_.image);
  if (settings_.store != nullptr) run.store = settings_.store->Path();
  ResultLog* log = settings_.log;
  // Taken before the worker starts, so that the line it may write lies after this point, where
  // Ended looks for it.
  if (log != nullptr) entry->logSince = log->End();
  // A file is written by the worker itself, so that its run is logged whatever becomes of its
  // parent; any other log (a FIFO) only by the parent, which never waits for its reader.
  if (log != nullptr && log->IsFile()) {
    run.logDescriptor = log->Descriptor();
    run.logPath = ResultLog::PathOf(run.logDescriptor);
    inherited.push_back(run.logDescriptor);
  }
  // When the start fails, the ended handler runs before this method returns -1, so the caller has
  // no id yet at that moment. The entry never enters the map.
  if (!entry->process.Start(WorkerRunText(run), inherited)) {
    const WorkerEnd end = Ended(*entry, LogNote(Note::kWorkerNotStarted));
    if (entry->handlers.ended) entry->handlers.ended(end);
    return -1;
  }
  const Id id = next_++;
  // The callbacks carry the id and not the entry, so one that comes after the entry was erased
  // finds nothing and returns.
  entry->reportWatch =
      loop_.Watch(entry->process.ReportDescriptor(), POLLIN, [this, id](short) { Read(id); });
  if (entry->process.ExitDescriptor() >= 0) {
    entry->exitWatch =
        loop_.Watch(entry->process.ExitDescriptor(), POLLIN, [this, id](short) { TryCollect(id); });
  }
  workers_.emplace(id, std::move(entry));
  return id;
}

WorkerEnd WorkerPool::Ended(const Entry& entry, const std::string& how) const {
  WorkerEnd end;
  // Before the first status nothing is known to have been written to the device.
  end.reached = entry.hasStatus ? entry.lastStatus.firmware : DeviceFirmware::kUnchanged;
  if (settings_.log != nullptr) {
    // A worker can end after writing its log line but before its result is read. That line is then
    // the outcome, and `logged` tells the caller that the run is already in the log.
    if (auto logged = settings_.log->FindRun(entry.known.runId, entry.logSince)) {
      end.outcome = *logged;
      end.logged = true;
      return end;
    }
  }
  end.vanished = true;
  const WorkerProcess::Clock::time_point started = entry.process.Started();
  // A start time still at its default means no process was started; it gives 0 seconds and not the
  // time since the clock's epoch.
  const double seconds =
      started == WorkerProcess::Clock::time_point{}
          ? 0
          : std::chrono::duration<double>(WorkerProcess::Clock::now() - started).count();
  end.outcome = Vanished(entry.known, entry.hasStatus ? entry.lastStatus.outcome : RunRecord{},
                         settings_.recordsTotal, seconds, how, settings_.context);
  return end;
}

void WorkerPool::Signal(Id id, int signalNumber) const {
  const auto found = workers_.find(id);
  // An id whose run has ended is no longer in the map and is passed over.
  if (found != workers_.end()) found->second->process.Signal(signalNumber);
}

void WorkerPool::SignalAll(int signalNumber) const {
  for (const auto& [id, entry] : workers_) entry->process.Signal(signalNumber);
}

void WorkerPool::Read(Id id) {
  const auto found = workers_.find(id);
  if (found == workers_.end()) return;
  Entry& entry = *found->second;
  const bool open =
      entry.process.ReadReports(settings_.recordsTotal, [&entry](const Report& report) {
        if (report.kind == Report::Kind::kResult) {
          // A result is only kept here; the caller hears of it when the process has been
          // collected.
          entry.hasResult = true;
          entry.result = report;
          return;
        }
        entry.lastStatus = report;
        entry.hasStatus = true;
        if (entry.handlers.status) entry.handlers.status(report);
      });
  if (open) return;
  // Set before TryCollect, which tells no end while this is false.
  entry.outputEnded = true;
  loop_.Remove(entry.reportWatch);
  entry.reportWatch = 0;
  TryCollect(id);
}

void WorkerPool::TryCollect(Id id) {
  const auto found = workers_.find(id);
  if (found == workers_.end()) return;
  Entry& entry = *found->second;
  if (!entry.process.Collect()) return;  // its pidfd tells when it ends
  loop_.Remove(entry.exitWatch);
  entry.exitWatch = 0;
  // Reports still in the pipe are read before the end is told.
  if (!entry.outputEnded) return;
  // The entry leaves the map before its handler runs, so a handler that starts another run or
  // signals all does not meet this one. `done` keeps the entry, and with it the handler, alive
  // until the call is over.
  std::unique_ptr<Entry> done = std::move(found->second);
  workers_.erase(found);
  WorkerEnd end;
  if (done->hasResult) {
    end.outcome = done->result.outcome;
    end.logged = done->result.logged;
    end.logError = done->result.logError;
    end.stored = done->result.stored;
    end.storeError = done->result.storeError;
  } else {
    end = Ended(*done, done->process.EndNote());
  }
  if (done->handlers.ended) done->handlers.ended(end);
}

}  // namespace cli
