#include "cli/several_devices/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/several_devices/report.h"
#include "cli/signals/run_interrupt.h"
#include "cli/terminal/columns.h"
#include "cli/texts/texts.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

struct Worker {
  std::string port;
  pid_t pid = -1;
  int fd = -1;          // read end of the worker's stdout
  std::string pending;  // bytes after the last full line
  Status status;
  bool hasResult = false;
  bool exited = false;
  int waitStatus = 0;
  RunOutcome outcome;
  Clock::time_point start;
};

bool Spawn(Worker* worker, const std::vector<std::string>& options) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    std::vector<std::string> args = {"q57tm3dl-cli", "--worker"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.push_back(worker->port);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // This very program, whatever its name and wherever it was started from.
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(out[1]);
  worker->pid = pid;
  worker->fd = out[0];
  worker->start = Clock::now();
  return true;
}

std::string ResultCell(const RunOutcome& o) {
  switch (o.result) {
    case RunResult::kOk:
      return Get(Text::kOk);
    case RunResult::kNoDevice:
      return Get(Text::kNoDevice);
    case RunResult::kInterrupted:
      return Get(Text::kInterrupted);
    case RunResult::kFailed:
      if (o.failureCode != 0) return FailureCell(o.failureCode);
      return o.note.empty() ? std::string(Get(Text::kStopped)) : o.note;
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
      workers_.push_back(worker);
      portWidth_ = std::max(portWidth_, DisplayWidth(port));
    }
  }

  int Run() {
    for (Worker& worker : workers_) {
      if (!Spawn(&worker, settings_.workerOptions)) {
        worker.exited = true;
        worker.outcome = Vanished(worker, "the worker could not be started");
        Finish(worker);
      }
    }
    if (settings_.redrawInPlace) DrawBlock(true);
    while (Live() > 0) {
      ForwardInterrupt();
      std::vector<pollfd> fds;
      std::vector<Worker*> owners;
      for (Worker& worker : workers_) {
        if (worker.fd < 0) continue;
        fds.push_back(pollfd{worker.fd, POLLIN, 0});
        owners.push_back(&worker);
      }
      const int ready = poll(fds.data(), fds.size(), 100);
      if (ready > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
          if (fds[i].revents != 0) ReadFrom(owners[i]);
        }
      }
      if (settings_.redrawInPlace && dirty_ && Clock::now() - lastDraw_ >= kRedrawInterval) {
        DrawBlock(false);
      }
    }
    if (settings_.redrawInPlace) DrawBlock(false);
    PrintSummary();
    return ExitCode();
  }

 private:
  int Live() const {
    int live = 0;
    for (const Worker& worker : workers_) live += worker.fd >= 0 ? 1 : 0;
    return live;
  }

  void ForwardInterrupt() {
    const int signalNumber = PendingInterrupt();
    if (signalNumber == 0 || forwarded_) return;
    forwarded_ = true;
    for (Worker& worker : workers_) {
      if (worker.pid > 0 && !worker.exited) kill(worker.pid, signalNumber);
    }
  }

  void ReadFrom(Worker* worker) {
    char buffer[8192];
    const ssize_t got = read(worker->fd, buffer, sizeof buffer);
    if (got > 0) {
      worker->pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t newline;
      while ((newline = worker->pending.find('\n')) != std::string::npos) {
        const std::string line = worker->pending.substr(0, newline);
        worker->pending.erase(0, newline + 1);
        TakeReport(worker, line);
      }
      return;
    }
    // The worker has ended (or closed its output): collect it.
    close(worker->fd);
    worker->fd = -1;
    waitpid(worker->pid, &worker->waitStatus, 0);
    worker->exited = true;
    if (!worker->hasResult) {
      worker->outcome = Vanished(*worker, "");
      Finish(*worker);
    }
  }

  RunOutcome Vanished(const Worker& worker, const std::string& why) {
    RunOutcome o;
    o.time = NowIso8601();
    o.port = worker.port;
    o.candidates = {worker.port};
    o.recordsTotal = settings_.recordsTotal;
    o.recordsSent = worker.status.recordsSent;
    o.totalSeconds = std::chrono::duration<double>(Clock::now() - worker.start).count();
    const int pending = PendingInterrupt();
    if (pending != 0) {
      o.result = RunResult::kInterrupted;
      o.signalNumber = pending;
      return o;
    }
    o.result = RunResult::kFailed;
    if (!why.empty()) {
      o.note = why;
    } else if (WIFSIGNALED(worker.waitStatus)) {
      o.note =
          std::string("the worker ended by signal ") + std::to_string(WTERMSIG(worker.waitStatus));
    } else {
      o.note = "the worker ended without a result (exit status " +
               std::to_string(WEXITSTATUS(worker.waitStatus)) + ")";
    }
    return o;
  }

  void TakeReport(Worker* worker, const std::string& line) {
    const std::optional<Report> report = ParseReport(line, settings_.recordsTotal);
    if (!report) return;
    if (report->kind == Report::Kind::kStatus) {
      worker->status = report->status;
      dirty_ = true;
      if (!settings_.redrawInPlace && report->change) {
        std::printf("%s: %s\n", worker->port.c_str(), RenderStatus(worker->status).c_str());
        std::fflush(stdout);
      }
      return;
    }
    RunOutcome outcome = report->outcome;
    outcome.port = worker->port;
    worker->outcome = outcome;
    worker->hasResult = true;
    Finish(*worker);
  }

  // A port's run has ended: the log line and, without a terminal, a line of its own.
  void Finish(Worker& worker) {
    if (settings_.log != nullptr && !settings_.log->Append(worker.outcome, settings_.logImage)) {
      std::fprintf(stderr, "error: the log line for %s could not be written: %s\n",
                   worker.port.c_str(), std::strerror(errno));
      logFailed_ = true;
    }
    worker.status.activity = ResultCell(worker.outcome);
    dirty_ = true;
    if (!settings_.redrawInPlace) {
      std::printf("%s: %s\n", worker.port.c_str(), ResultCell(worker.outcome).c_str());
      std::fflush(stdout);
    }
  }

  void DrawBlock(bool first) {
    const int columns = TerminalColumns() - 1;
    std::string text;
    if (!first) text += "\033[" + std::to_string(workers_.size()) + "A";
    for (const Worker& worker : workers_) {
      const std::string line = Padded(worker.port, portWidth_) + "  " + RenderStatus(worker.status);
      text += "\r" + Fitted(line, columns) + "\033[K\n";
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    dirty_ = false;
    lastDraw_ = Clock::now();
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
    std::printf("\n");
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        line += c + 1 < row.size() ? Padded(row[c], widths[c]) + "  " : row[c];
      }
      std::printf("%s\n", line.c_str());
    }
    for (const Worker& worker : workers_) {
      const RunOutcome& o = worker.outcome;
      if (o.result == RunResult::kOk && o.recordsSent < o.recordsTotal) {
        std::printf("%s: %s\n", worker.port.c_str(),
                    EarlyEnd(o.recordsSent, o.recordsTotal).c_str());
      }
    }
    std::fflush(stdout);
  }

  int ExitCode() const {
    const int signalNumber = PendingInterrupt();
    if (signalNumber != 0) return InterruptExitCode(signalNumber);
    if (logFailed_) return 1;
    for (const Worker& worker : workers_) {
      if (worker.outcome.result != RunResult::kOk) return 1;
    }
    return 0;
  }

  const EachSettings& settings_;
  std::vector<Worker> workers_;
  int portWidth_ = 0;
  bool dirty_ = false;
  bool forwarded_ = false;
  bool logFailed_ = false;
  Clock::time_point lastDraw_{};
};

}  // namespace

int RunEach(const EachSettings& settings) {
  InstallInterruptHandlers();
  // A worker that ends early must not end the supervisor through a broken pipe.
  signal(SIGPIPE, SIG_IGN);
  Supervisor supervisor(settings);
  return supervisor.Run();
}

}  // namespace cli
