#include "cli/workers/worker_pool.h"

#include <signal.h>

#include "cli/options/options.h"
#include "cli/texts/texts.h"

namespace cli {

static_assert(SIGKILL == 9);

WorkerPool::~WorkerPool() {
  for (auto& [id, entry] : workers_) {
    loop_.Remove(entry->reportWatch);
    loop_.Remove(entry->exitWatch);
  }
}

WorkerPool::Id WorkerPool::StartRun(const RunStart& run, Handlers handlers) {
  auto entry = std::make_unique<Entry>();
  entry->run = run;
  entry->handlers = std::move(handlers);
  if (entry->run.startedAt.empty()) entry->run.startedAt = NowIso8601();
  ResultLog* log = settings_.log;
  if (log != nullptr) entry->logSince = log->End();
  std::vector<std::string> options = settings_.workerOptions;
  std::vector<int> inherited = settings_.inherited;
  const std::vector<std::string> runOptions = WorkerRunOptions(run.runId, run.slot, run.label);
  options.insert(options.end(), runOptions.begin(), runOptions.end());
  if (settings_.store != nullptr) {
    const std::vector<std::string> storeOptions =
        WorkerStoreOptions(settings_.store->Path(), settings_.context.station);
    options.insert(options.end(), storeOptions.begin(), storeOptions.end());
  }
  // A file is written by the worker itself, so that its run is logged whatever becomes of its
  // parent; any other log (a FIFO) only by the parent, which never waits for its reader.
  if (log != nullptr && log->IsFile()) {
    const int fd = log->Descriptor();
    const std::vector<std::string> logOptions = WorkerLogOptions(fd, ResultLog::PathOf(fd));
    options.insert(options.end(), logOptions.begin(), logOptions.end());
    inherited.push_back(fd);
  }
  if (!entry->process.Start(run.port, options, inherited)) {
    const WorkerEnd end = Vanished(*entry, LogNote(Note::kWorkerNotStarted));
    if (entry->handlers.ended) entry->handlers.ended(end);
    return -1;
  }
  const Id id = next_++;
  entry->reportWatch =
      loop_.Watch(entry->process.ReportDescriptor(), POLLIN, [this, id](short) { Read(id); });
  if (entry->process.ExitDescriptor() >= 0) {
    entry->exitWatch =
        loop_.Watch(entry->process.ExitDescriptor(), POLLIN, [this, id](short) { TryCollect(id); });
  }
  workers_.emplace(id, std::move(entry));
  return id;
}

WorkerEnd WorkerPool::Vanished(const Entry& entry, const std::string& how) const {
  WorkerEnd end;
  end.reached = entry.hasStatus ? entry.lastStatus.firmware : DeviceFirmware::kUnchanged;
  if (settings_.log != nullptr) {
    if (auto logged = settings_.log->FindRun(entry.run.runId, entry.logSince)) {
      end.outcome = *logged;
      end.logged = true;
      return end;
    }
  }
  end.vanished = true;
  RunRecord& o = end.outcome;
  if (entry.hasStatus) o = entry.lastStatus.outcome;
  o.time = entry.run.startedAt;
  o.candidates = {entry.run.port};
  o.recordsTotal = settings_.recordsTotal;
  // Records went or the device answered: it was there. Otherwise whether it was is not known.
  if (o.port.empty() && (o.recordsSent > 0 || !o.ident.empty())) o.port = entry.run.port;
  o.slot = entry.run.slot;
  o.label = entry.run.label;
  o.runId = entry.run.runId;
  const WorkerProcess::Clock::time_point started = entry.process.Started();
  o.totalSeconds =
      started == WorkerProcess::Clock::time_point{}
          ? 0
          : std::chrono::duration<double>(WorkerProcess::Clock::now() - started).count();
  o.result = RunResult::kFailed;
  o.failureCode = 0;
  o.signalNumber = 0;
  o.firmware = DeviceFirmware::kNotTold;
  o.note = how;
  return end;
}

void WorkerPool::Signal(Id id, int signalNumber) const {
  const auto found = workers_.find(id);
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
          entry.hasResult = true;
          entry.result = report;
          return;
        }
        entry.lastStatus = report;
        entry.hasStatus = true;
        if (entry.handlers.status) entry.handlers.status(report);
      });
  if (open) return;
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
    end = Vanished(*done, done->process.EndNote());
  }
  if (done->handlers.ended) done->handlers.ended(end);
}

}  // namespace cli
