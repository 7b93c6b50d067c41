#include "cli/several_devices/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "cli/options/options.h"
#include "cli/result_log/result_log.h"
#include "cli/signals/signal_owner.h"
#include "cli/texts/texts.h"

namespace cli {

WorkerProcess::~WorkerProcess() {
  Release();
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept {
  *this = std::move(other);
}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    fd_ = std::exchange(other.fd_, -1);
    collected_ = std::exchange(other.collected_, false);
    waitStatus_ = other.waitStatus_;
    pending_ = std::move(other.pending_);
    start_ = other.start_;
  }
  return *this;
}

void WorkerProcess::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (pid_ > 0 && !collected_) waitpid(pid_, &waitStatus_, 0);
  collected_ = true;
}

bool WorkerProcess::Start(const std::string& port, const std::vector<std::string>& options,
                          int logDescriptor) {
  std::vector<std::string> args = {"q57tm3dl-cli", "--worker"};
  args.insert(args.end(), options.begin(), options.end());
  if (logDescriptor >= 0) {
    const std::vector<std::string> log =
        WorkerLogOptions(logDescriptor, ResultLog::PathOf(logDescriptor));
    args.insert(args.end(), log.begin(), log.end());
  }
  args.push_back("--");
  args.push_back(port);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  // The worker starts with the signals blocked (pending, not lost) until its own handlers are
  // in place; the parent's would write into the parent's pipes.
  const OwnedSignalsBlocked blocked;
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != parent) _exit(127);  // the parent ended before the line above
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (logDescriptor >= 0) fcntl(logDescriptor, F_SETFD, 0);  // kept across exec
    // This very program, whatever its name and wherever it was started from.
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  setpgid(pid, pid);  // as the worker does itself: whichever comes first
  close(out[1]);
  pid_ = pid;
  fd_ = out[0];
  collected_ = false;
  start_ = Clock::now();
  return true;
}

void WorkerProcess::ReadReports(int recordsTotal, const std::function<void(const Report&)>& take) {
  if (fd_ < 0) return;
  char buffer[8192];
  const ssize_t got = read(fd_, buffer, sizeof buffer);
  if (got > 0) {
    pending_.append(buffer, static_cast<std::size_t>(got));
    std::size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
      const std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (const auto report = ParseReport(line, recordsTotal)) take(*report);
    }
    return;
  }
  // The worker has ended (or closed its output): collect it.
  Release();
}

void WorkerProcess::Signal(int signalNumber) const {
  if (pid_ > 0 && !collected_) kill(-pid_, signalNumber);
}

void WorkerProcess::Kill() const {
  if (pid_ > 0 && !collected_) kill(-pid_, SIGKILL);
}

std::string WorkerProcess::EndNote() const {
  if (WIFSIGNALED(waitStatus_)) return LogNote(Note::kWorkerSignal, WTERMSIG(waitStatus_));
  return LogNote(Note::kWorkerExit, WEXITSTATUS(waitStatus_));
}

}  // namespace cli
