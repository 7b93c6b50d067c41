#include "cli/several_devices/supervisor.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/several_devices/report.h"
#include "cli/several_devices/worker_process.h"
#include "cli/signals/signal_owner.h"
#include "cli/terminal/columns.h"
#include "cli/terminal/each_view.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;
// Workers normally stop within milliseconds of a signal; one that takes longer is worth a word.
constexpr auto kStoppingShownAfter = std::chrono::milliseconds(500);

struct Worker {
  std::string port;
  WorkerProcess process;
  Status status;
  DeviceFirmware firmware = DeviceFirmware::kUnchanged;  // as its last report told
  bool hasResult = false;
  RunOutcome outcome;
  bool ended = false;  // its outcome is known (a result, or the worker ended without one)
  long changed = 0;    // when it last changed, counted in changes of all ports
};

std::string ResultCell(const RunOutcome& o) {
  switch (o.result) {
    case RunResult::kOk:
      return Get(Text::kOk);
    case RunResult::kNoDevice:
      return o.note.empty() ? std::string(Get(Text::kNoDevice)) : NoDeviceBecause(o.note);
    case RunResult::kInterrupted:
      return InterruptedCell(o.firmware);
    case RunResult::kFailed:
      if (o.failureCode != 0) return FailureCell(o.failureCode);
      return o.note.empty() ? std::string(Get(Text::kStopped)) : ShownNote(o.note);
  }
  return {};
}

std::string SecondsCell(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

class Supervisor {
 public:
  explicit Supervisor(const EachSettings& settings) : settings_(settings) {
    for (const std::string& port : settings.ports) {
      Worker worker;
      worker.port = port;
      worker.status.percent = "***%";
      worker.status.recordsTotal = settings.recordsTotal;
      workers_.push_back(std::move(worker));
    }
  }

  int Run() {
    const int logDescriptor = settings_.log != nullptr ? settings_.log->Descriptor() : -1;
    for (Worker& worker : workers_) {
      if (!worker.process.Start(worker.port, settings_.workerOptions, logDescriptor)) {
        worker.outcome = Vanished(worker, LogNote(Note::kWorkerNotStarted));
        Finish(worker);
      }
    }
    if (terminal::RedrawsInPlace()) DrawBlock();
    while (Live() > 0) {
      HandleSignals();
      std::vector<pollfd> fds;
      std::vector<Worker*> owners;
      for (Worker& worker : workers_) {
        if (!worker.process.Running()) continue;
        fds.push_back(pollfd{worker.process.ReportDescriptor(), POLLIN, 0});
        owners.push_back(&worker);
      }
      fds.push_back(pollfd{WakeDescriptor(), POLLIN, 0});
      const int ready = poll(fds.data(), fds.size(), 100);
      if (ready > 0) {
        for (std::size_t i = 0; i < owners.size(); ++i) {
          if (fds[i].revents != 0) ReadFrom(owners[i]);
        }
        if (fds.back().revents != 0) DrainWakeDescriptor();
      }
      if (terminal::RedrawsInPlace() && dirty_ && terminal::StatusDue(false)) DrawBlock();
    }
    if (terminal::RedrawsInPlace()) DrawBlock();
    PrintSummary();
    return ExitCode();
  }

 private:
  int Live() const {
    int live = 0;
    for (const Worker& worker : workers_) live += worker.process.Running() ? 1 : 0;
    return live;
  }

  // The first signal goes on to every worker, which stops its run and reports it; a second one
  // ends them at once.
  void HandleSignals() {
    const int first = PendingInterrupt();
    if (first != 0 && !forwarded_) {
      forwarded_ = true;
      forwardedAt_ = Clock::now();
      for (const Worker& worker : workers_) worker.process.Signal(first);
    }
    if (forwarded_ && !stopping_ && Clock::now() - forwardedAt_ >= kStoppingShownAfter) {
      stopping_ = true;
      if (terminal::RedrawsInPlace()) {
        DrawBlock();
      } else {
        terminal::Print(std::string(Get(Text::kStopping)) + "\n");
      }
    }
    if (SecondInterrupt() != 0 && !killed_) {
      killed_ = true;
      for (const Worker& worker : workers_) worker.process.Kill();
    }
  }

  void ReadFrom(Worker* worker) {
    worker->process.ReadReports(settings_.recordsTotal,
                                [&](const Report& report) { TakeReport(worker, report); });
    if (!worker->process.Running() && !worker->hasResult) {
      worker->outcome = Vanished(*worker, worker->process.EndNote());
      Finish(*worker);
    }
  }

  RunOutcome Vanished(const Worker& worker, const std::string& why) {
    RunOutcome o;
    o.time = NowIso8601();
    // Records went: the device was there. Otherwise whether it was is not known.
    if (worker.status.recordsSent > 0) o.port = worker.port;
    o.candidates = {worker.port};
    o.recordsTotal = settings_.recordsTotal;
    o.recordsSent = worker.status.recordsSent;
    o.totalSeconds = std::chrono::duration<double>(Clock::now() - worker.process.Started()).count();
    const int pending = PendingInterrupt();
    if (pending != 0) {
      o.result = RunResult::kInterrupted;
      o.signalNumber = pending;
      o.firmware = worker.firmware;
      if (killed_) o.note = LogNote(Note::kSecondSignal);
      return o;
    }
    o.result = RunResult::kFailed;
    o.note = why;
    return o;
  }

  void TakeReport(Worker* worker, const Report& report) {
    if (report.kind == Report::Kind::kStatus) {
      worker->status = report.status;
      worker->firmware = report.firmware;
      dirty_ = true;
      if (report.change) worker->changed = ++changes_;
      if (!terminal::RedrawsInPlace() && report.change) {
        terminal::Print(worker->port + ": " + RenderStatus(worker->status, 0) + "\n");
      }
      return;
    }
    // The worker names the port only when it found the device there.
    worker->outcome = report.outcome;
    worker->hasResult = true;
    if (!report.logError.empty()) {
      const std::string path = settings_.log != nullptr ? settings_.log->Path() : std::string();
      terminal::PrintError(LogLineNotWritten(path, worker->port, report.logError));
      logFailed_ = true;
    }
    Finish(*worker);
  }

  // A port's run has ended: without a terminal, a line of its own. A worker that reported its
  // result has written its log line itself; for one that did not, the line is written here.
  void Finish(Worker& worker) {
    if (!worker.hasResult && settings_.log != nullptr &&
        !settings_.log->Append(worker.outcome, settings_.logImage)) {
      terminal::PrintError(LogLineNotWritten(settings_.log->Path(), worker.port,
                                             std::strerror(settings_.log->AppendError())));
      logFailed_ = true;
    }
    worker.status.activity = ResultCell(worker.outcome);
    worker.ended = true;
    worker.changed = ++changes_;
    dirty_ = true;
    if (!terminal::RedrawsInPlace()) {
      terminal::Print(worker.port + ": " + ResultCell(worker.outcome) + "\n");
    }
  }

  void DrawBlock() {
    std::vector<PortLine> lines;
    for (const Worker& worker : workers_) {
      PortLine line;
      line.port = worker.port;
      line.status = worker.status;
      line.changed = worker.changed;
      if (worker.ended) {
        line.state = worker.outcome.result == RunResult::kOk ? PortLine::State::kOk
                                                             : PortLine::State::kFailed;
      }
      lines.push_back(std::move(line));
    }
    // "stopping…" below the ports, in a row of the block's own.
    const int rows = terminal::Rows();
    std::vector<std::string> block =
        EachBlock(lines, terminal::Columns(), stopping_ && rows > 1 ? rows - 1 : rows);
    if (stopping_) block.push_back(Get(Text::kStopping));
    terminal::ShowBlock(block);
    dirty_ = false;
  }

  void PrintSummary() {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({Get(Text::kSummaryPort), Get(Text::kSummaryDevice), Get(Text::kSummaryResult),
                    Get(Text::kSummaryRecords), Get(Text::kSummaryTime)});
    for (const Worker& worker : workers_) {
      const RunOutcome& o = worker.outcome;
      rows.push_back({worker.port, o.info.empty() ? "-" : o.info, ResultCell(o),
                      std::to_string(o.recordsSent) + "/" + std::to_string(o.recordsTotal),
                      SecondsCell(o.totalSeconds)});
    }
    std::vector<int> widths(rows[0].size(), 0);
    for (const auto& row : rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        widths[c] = std::max(widths[c], DisplayWidth(row[c]));
      }
    }
    std::string text = "\n";
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        line += c + 1 < row.size() ? Padded(row[c], widths[c]) + "  " : row[c];
      }
      text += line + "\n";
    }
    for (const Worker& worker : workers_) {
      const RunOutcome& o = worker.outcome;
      if (o.result == RunResult::kOk && o.recordsSent < o.recordsTotal) {
        text += worker.port + ": " + EarlyEnd(o.recordsSent, o.recordsTotal) + "\n";
      }
    }
    terminal::Print(text);
  }

  int ExitCode() const {
    if (SecondInterrupt() != 0) return InterruptExitCode(SecondInterrupt());
    const int signalNumber = PendingInterrupt();
    if (signalNumber != 0) return InterruptExitCode(signalNumber);
    for (const Worker& worker : workers_) {
      if (worker.outcome.result != RunResult::kOk) return 1;
    }
    return logFailed_ ? kExitLogLineMissing : 0;
  }

  const EachSettings& settings_;
  std::vector<Worker> workers_;
  bool dirty_ = false;
  long changes_ = 0;
  bool forwarded_ = false;
  Clock::time_point forwardedAt_{};
  bool stopping_ = false;  // shown as "stopping…"
  bool killed_ = false;    // ended at once by a second signal
  bool logFailed_ = false;
};

}  // namespace

int RunEach(const EachSettings& settings) {
  Supervisor supervisor(settings);
  return supervisor.Run();
}

}  // namespace cli
