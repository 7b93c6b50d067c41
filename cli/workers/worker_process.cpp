#include "cli/workers/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "cli/options/options.h"
#include "cli/signals/signal_owner.h"
#include "cli/texts/texts.h"

namespace cli {

WorkerProcess::~WorkerProcess() {
  if (fd_ >= 0) close(fd_);
  if (pid_ > 0 && !collected_) {
    // Only at the end of the program, after every run has ended or been ended.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (pidfd_ >= 0) close(pidfd_);
}

bool WorkerProcess::Start(const std::string& run, const std::vector<int>& inherited) {
  std::vector<std::string> args = {"q57tm3dl-cli"};
  const std::vector<std::string> options = WorkerOptions(run);
  args.insert(args.end(), options.begin(), options.end());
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
    for (const int fd : inherited) fcntl(fd, F_SETFD, 0);  // kept across exec
    // This very program, whatever its name and wherever it was started from.
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  setpgid(pid, pid);  // as the worker does itself: whichever comes first
  close(out[1]);
  pid_ = pid;
  fd_ = out[0];
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // glibc 2.36 declares pidfd_open without C linkage for C++; the system call is the same.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  collected_ = false;
  start_ = Clock::now();
  return true;
}

bool WorkerProcess::ReadReports(int recordsTotal, const std::function<void(const Report&)>& take) {
  if (fd_ < 0) return false;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got > 0) {
      pending_.append(buffer, static_cast<std::size_t>(got));
      std::size_t newline;
      while ((newline = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (const auto report = ParseReport(line, recordsTotal)) take(*report);
      }
      continue;
    }
    // The worker has ended (or closed its output).
    close(fd_);
    fd_ = -1;
    return false;
  }
}

bool WorkerProcess::Collect() {
  if (collected_ || pid_ <= 0) return collected_;
  int status = 0;
  // Without a pidfd this is called only once its output has ended, just before it exits.
  const pid_t got = waitpid(pid_, &status, pidfd_ < 0 ? 0 : WNOHANG);
  if (got != pid_) return false;
  waitStatus_ = status;
  collected_ = true;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  return true;
}

void WorkerProcess::Signal(int signalNumber) const {
  // The group is gone with its leader collected; its number may be another's by then.
  if (pid_ > 0 && !collected_) kill(-pid_, signalNumber);
}

std::string WorkerProcess::EndNote() const {
  if (WIFSIGNALED(waitStatus_)) return LogNote(Note::kWorkerSignal, WTERMSIG(waitStatus_));
  return LogNote(Note::kWorkerExit, WEXITSTATUS(waitStatus_));
}

}  // namespace cli
