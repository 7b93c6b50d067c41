#include "cli/several_devices/supervisor.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/event_loop/event_loop.h"
#include "cli/events/events.h"
#include "cli/options/options.h"
#include "cli/signals/signal_owner.h"
#include "cli/sinks/output_backlog.h"
#include "cli/sinks/record_sinks.h"
#include "cli/terminal/columns.h"
#include "cli/terminal/each_view.h"
#include "cli/terminal/summary_table.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"
#include "cli/workers/run_end.h"
#include "cli/workers/run_id.h"
#include "cli/workers/worker_pool.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;
// Workers normally stop within milliseconds of a signal; one that takes longer is worth a word.
constexpr auto kStoppingShownAfter = std::chrono::milliseconds(500);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kOutputBacklog = 1 << 20;
constexpr auto kFinalFlush = std::chrono::milliseconds(250);

struct Port {
  std::string path;
  Status status;
  bool ended = false;  // its outcome is known
  RunRecord outcome;
  long changed = 0;  // when it last changed, counted in changes of all ports
};

std::string ResultCell(const RunRecord& o) {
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

class Supervisor {
 public:
  explicit Supervisor(const EachSettings& settings) : settings_(settings), pool_(loop_, settings) {
    for (const std::string& path : settings.ports) {
      auto port = std::make_unique<Port>();
      port->path = path;
      port->status.percent = "***%";
      port->status.recordsTotal = settings.recordsTotal;
      ports_.push_back(std::move(port));
    }
  }

  int Run() {
    terminal::UseBoundedOutput(kOutputBacklog);
    // The runs' ends go to the log and the store as the station's do, through one fanout; what
    // they say of a line or a row that could not be written goes there too, after its cause.
    records_ = std::make_unique<sinks::RecordSinks>(fanout_, settings_.log, settings_.store,
                                                    settings_.context);
    loop_.Watch(WakeDescriptor(), POLLIN, [this](short) { HandleSignals(); });
    for (auto& port : ports_) Start(*port);
    HandleSignals();
    if (terminal::RedrawsInPlace()) DrawBlock();
    sinks::OutputBacklog output(loop_, records_->log(), {});
    while (pool_.Live() > 0) {
      output.Watch();
      loop_.Turn();
    }
    output.Final(kFinalFlush);
    records_->Finish();
    if (terminal::RedrawsInPlace()) DrawBlock();
    PrintSummary();
    output.Final(kFinalFlush);
    return ExitCode();
  }

 private:
  void Start(Port& port) {
    RunRecord run;
    run.candidates = {port.path};
    run.runId = NewRunId();
    run.time = NowIso8601();
    if (records_->store() != nullptr) {
      // The run's start in the store: found as interrupted should its end never come.
      events::Started started;
      started.runId = run.runId;
      started.port = port.path;
      started.startedAt = run.time;
      fanout_.Emit(started);
    }
    Port* entry = &port;
    WorkerPool::Handlers handlers;
    handlers.status = [this, entry](const Report& report) { TakeStatus(*entry, report); };
    handlers.ended = [this, entry](const WorkerEnd& end) { Ended(*entry, end); };
    pool_.StartRun(run, std::move(handlers));
  }

  // The first signal goes on to every worker, which stops its run and reports it; a second one
  // ends them at once.
  void HandleSignals() {
    DrainWakeDescriptor();
    const int first = PendingInterrupt();
    if (first != 0 && !forwarded_) {
      forwarded_ = true;
      pool_.SignalAll(first);
      loop_.At(Clock::now() + kStoppingShownAfter, [this] { ShowStopping(); });
    }
    if (SecondInterrupt() != 0 && !killed_) {
      killed_ = true;
      pool_.KillAll();
    }
  }

  void ShowStopping() {
    if (pool_.Live() == 0) return;
    stopping_ = true;
    if (terminal::RedrawsInPlace()) {
      DrawBlock();
    } else {
      terminal::Print(std::string(Get(Text::kStopping)) + "\n");
    }
  }

  void TakeStatus(Port& port, const Report& report) {
    port.status = report.status;
    if (report.change) port.changed = ++changes_;
    if (!terminal::RedrawsInPlace()) {
      if (report.change) terminal::Print(port.path + ": " + RenderStatus(port.status, 0) + "\n");
      return;
    }
    Dirty();
  }

  // A run whose worker vanished while the signals stopped the runs: it was interrupted.
  void ExplainVanished(const WorkerEnd& end, RunRecord* o) const {
    const int pending = PendingInterrupt();
    if (pending == 0) return;
    CutShort(o, killed_ ? RunCut::kSecondSignal : RunCut::kSignal, end.reached, pending);
  }

  // A port's run has ended. A worker that reported its result has written its log line itself
  // (where the log is a file); for any other the line is written here, once.
  void Ended(Port& port, const WorkerEnd& end) {
    events::Ended ended;
    ended.slot = port.path;
    ended.outcome = end.outcome;
    ended.logged = end.logged;
    ended.logError = end.logError;
    if (end.vanished) ExplainVanished(end, &ended.outcome);
    ended.stored = end.stored;
    fanout_.Emit(ended);
    port.outcome = ended.outcome;
    port.status.activity = ResultCell(port.outcome);
    port.ended = true;
    port.changed = ++changes_;
    if (terminal::RedrawsInPlace()) {
      Dirty();
    } else {
      terminal::Print(port.path + ": " + ResultCell(port.outcome) + "\n");
    }
  }

  // A redraw at most every 100 ms, on a timer of the loop.
  void Dirty() {
    if (redrawTimer_ != 0) return;
    const Clock::time_point due = std::max(Clock::now(), lastDraw_ + kRedrawInterval);
    redrawTimer_ = loop_.At(due, [this] {
      redrawTimer_ = 0;
      DrawBlock();
    });
  }

  void DrawBlock() {
    std::vector<PortLine> lines;
    for (const auto& port : ports_) {
      PortLine line;
      line.port = port->path;
      line.status = port->status;
      line.changed = port->changed;
      if (port->ended) {
        line.state = port->outcome.result == RunResult::kOk ? PortLine::State::kOk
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
    lastDraw_ = Clock::now();
  }

  void PrintSummary() {
    std::vector<SummaryRow> rows;
    for (const auto& port : ports_) {
      const RunRecord& o = port->outcome;
      rows.push_back(
          {port->path, o.info, ResultCell(o), o.recordsSent, o.recordsTotal, o.totalSeconds});
    }
    const int width = terminal::RedrawsInPlace() ? terminal::Columns() - 1 : 0;
    std::string text = "\n";
    for (const std::string& line : SummaryTable(rows, width)) text += line + "\n";
    for (const auto& port : ports_) {
      const RunRecord& o = port->outcome;
      if (o.result == RunResult::kOk && o.recordsSent < o.recordsTotal) {
        text += port->path + ": " + EarlyEnd(o.recordsSent, o.recordsTotal) + "\n";
      }
    }
    terminal::Print(text);
  }

  int ExitCode() const {
    if (SecondInterrupt() != 0) return InterruptExitCode(SecondInterrupt());
    const int signalNumber = PendingInterrupt();
    if (signalNumber != 0) return InterruptExitCode(signalNumber);
    for (const auto& port : ports_) {
      if (port->outcome.result != RunResult::kOk) return 1;
    }
    const bool lost = records_->Lost();
    return lost ? kExitLogLineMissing : 0;
  }

  const EachSettings& settings_;
  EventLoop loop_;
  WorkerPool pool_;
  events::Fanout fanout_;
  std::unique_ptr<sinks::RecordSinks> records_;
  std::vector<std::unique_ptr<Port>> ports_;
  EventLoop::Id redrawTimer_ = 0;
  Clock::time_point lastDraw_{};
  long changes_ = 0;
  bool forwarded_ = false;
  bool stopping_ = false;  // shown as "stopping…"
  bool killed_ = false;    // ended at once by a second signal
};

}  // namespace

int RunEach(const EachSettings& settings) {
  Supervisor supervisor(settings);
  return supervisor.Run();
}

}  // namespace cli
