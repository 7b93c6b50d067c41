#include "cli/workers/worker_pool.h"

#include <signal.h>

#include "cli/options/options.h"

namespace cli {

static_assert(SIGKILL == 9);

WorkerPool::~WorkerPool() {
  for (auto& [id, entry] : workers_) {
    loop_.Remove(entry->reportWatch);
    loop_.Remove(entry->exitWatch);
  }
}

WorkerPool::Id WorkerPool::StartRun(const RunStart& run, Handlers handlers) {
  std::vector<std::string> options = run.options;
  std::vector<int> inherited = run.inherited;
  const std::vector<std::string> runOptions = WorkerRunOptions(run.runId, run.slot, run.label);
  options.insert(options.end(), runOptions.begin(), runOptions.end());
  // A file is written by the worker itself, so that its run is logged whatever becomes of its
  // parent; any other log (a FIFO) only by the parent, which never waits for its reader.
  if (run.log != nullptr && run.log->IsFile()) {
    const int fd = run.log->Descriptor();
    const std::vector<std::string> logOptions = WorkerLogOptions(fd, ResultLog::PathOf(fd));
    options.insert(options.end(), logOptions.begin(), logOptions.end());
    inherited.push_back(fd);
  }
  return Start(run.port, options, inherited, std::move(handlers));
}

WorkerPool::Id WorkerPool::Start(const std::string& port, const std::vector<std::string>& options,
                                 const std::vector<int>& inherited, Handlers handlers) {
  auto entry = std::make_unique<Entry>();
  if (!entry->process.Start(port, options, inherited)) return -1;
  const Id id = next_++;
  entry->handlers = std::move(handlers);
  entry->end.started = entry->process.Started();
  entry->reportWatch =
      loop_.Watch(entry->process.ReportDescriptor(), POLLIN, [this, id](short) { Read(id); });
  if (entry->process.ExitDescriptor() >= 0) {
    entry->exitWatch =
        loop_.Watch(entry->process.ExitDescriptor(), POLLIN, [this, id](short) { TryCollect(id); });
  }
  workers_.emplace(id, std::move(entry));
  return id;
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
  const bool open = entry.process.ReadReports(recordsTotal_, [&entry](const Report& report) {
    if (report.kind == Report::Kind::kResult) {
      entry.end.hasResult = true;
      entry.end.result = report;
      return;
    }
    entry.end.lastStatus = report;
    entry.end.hasStatus = true;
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
  if (!done->end.hasResult) done->end.note = done->process.EndNote();
  if (done->handlers.ended) done->handlers.ended(done->end);
}

}  // namespace cli
