/*
 * Forks a child that copies a local store of runs to PostgreSQL in batches and tells the parent,
 * as JSON lines on a pipe, how many runs wait and why. Start, Read, Collect and Stop run in the
 * parent, which keeps the process id and the pipe's read end; RunUploader is the child's side and
 * holds both stores' connections. Each round of the child connects if need be, uploads a batch and
 * reports, and an error leads to a growing pause and a new connection. The end of the pipe sets
 * ended_ in Read, after which Collect reaps the child.
 */
#include "cli/store/uploader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/store/line_store.h"
#include "cli/store/run_store.h"

namespace cli::store {
namespace {

constexpr int kBatch = 500;
// The pause doubles from the first value and is capped at the last: 0.5, 1, 2, 4, 8, 16, then 30
// seconds.
constexpr double kFirstRetrySeconds = 0.5;
constexpr double kLastRetrySeconds = 30;
constexpr double kIdleSeconds = 0.5;  // how soon a new run in the outbox is seen

void Pause(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void Report(int fd, long waiting, const std::string& reason) {
  const nlohmann::json report = {
      {"waiting", waiting},
      {"reason", reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(reason)}};
  // dump() would throw on a reason that is not valid UTF-8; with `replace` such bytes become
  // replacement characters and the report still goes out.
  const std::string line =
      report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // _exit, not exit: the stdio buffers and exit handlers copied from the parent by fork must not
    // run a second time here.
    if (n <= 0) _exit(0);  // the station is gone
    done += static_cast<std::size_t>(n);
  }
}

// What libpq writes on stderr at each connection (its notices, a password file's WARNING) goes
// to a file of memory first; each different line is passed on to the real stderr once, not at
// every reconnection of a long outage.
class StderrOnce {
 public:
  // Descriptor 2 becomes the memory file and real_ a duplicate of the former stderr. If a step
  // fails, real_ stays -1, stderr is left as it was and Pass does nothing.
  StderrOnce() {
    const int memory = memfd_create("q57tm3dl-uploader-stderr", MFD_CLOEXEC);
    real_ = memory >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (real_ >= 0 && dup2(memory, STDERR_FILENO) < 0) {
      close(real_);
      real_ = -1;
    }
    if (memory >= 0) close(memory);
  }

  // Passes on the lines not said before, and empties the file.
  void Pass() {
    if (real_ < 0) return;
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(STDERR_FILENO, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    // The offset must go back with the size: otherwise the next message would land at the old
    // offset, behind a run of zero bytes.
    if (ftruncate(STDERR_FILENO, 0) == 0) lseek(STDERR_FILENO, 0, SEEK_SET);
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
      const std::string line = text.substr(start, end + 1 - start);
      if (!said_.insert(line).second) continue;
      for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = write(real_, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
  }

 private:
  int real_ = -1;
  std::set<std::string> said_;
};

}  // namespace

// Stops a child still held before forking, so a Restart never leaves two running on one outbox.
bool Uploader::Start(const std::string& storePath, const std::string& conninfo) {
  Stop();
  storePath_ = storePath;
  conninfo_ = conninfo;
  // Half a line left by the former child would spoil the first report of the new one.
  pending_.clear();
  ended_ = false;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  if (pid_ == 0) {
    close(pipeFds[0]);
    // Its own group: a terminal's Ctrl-C is the station's to handle. It ends with the station.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after the prctl; one that died between fork
    // and prctl shows as a changed parent id.
    if (getppid() != parent) _exit(0);
    // Handlers and the signal mask are inherited through fork. SIGTERM has to end this process at
    // once, as Stop sends it and then waits without a limit.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    RunUploader(storePath, conninfo, pipeFds[1]);
  }
  // The parent's copy of the write end must go, or read would never return 0 and ended_ would
  // never be set.
  close(pipeFds[1]);
  fd_ = pipeFds[0];
  // Read loops until nothing is left; on a blocking pipe it would hang there.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return true;
}

std::optional<UploaderReport> Uploader::Read() {
  std::optional<UploaderReport> last;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) ended_ = true;
    if (n <= 0) break;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  // Only whole lines are parsed; the start of a line stays in pending_ for the next call. Of
  // several reports the last one wins, since each carries the full state.
  for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
    const nlohmann::json report = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
    pending_.erase(0, end + 1);
    if (!report.is_object() || !report.contains("waiting")) continue;
    UploaderReport r;
    r.waiting = report.value("waiting", 0L);
    if (report.contains("reason") && report["reason"].is_string()) r.reason = report["reason"];
    last = r;
  }
  return last;
}

std::string Uploader::Collect() {
  std::string how = "ended";
  if (pid_ > 0) {
    int status = 0;
    // This wait blocks, so call it once Ended() is true. A child killed by SIGKILL gives "signal
    // 9"; with no child to collect, the text stays "ended".
    if (waitpid(pid_, &status, 0) == pid_) {
      how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    pid_ = -1;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return how;
}

void Uploader::Stop() {
  // The test matters: kill with -1 would signal every process the user may signal. Resetting pid_
  // also makes a second Stop, such as the destructor's, harmless.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void RunUploader(const std::string& storePath, const std::string& conninfo, int reports) {
  RunStore local;
  const std::string opened = local.Open(storePath, false, 5000);
  if (!opened.empty()) {
    // The child stays alive after this one report, so the pipe stays open and Ended() does not
    // turn true; it sleeps until a signal ends it.
    Report(reports, -1, opened);
    for (;;) pause();
  }
  PgConnection line;
  line.SetLimits(PgLimits{kBatchSeconds, -1});
  StderrOnce notices;
  double retry = kFirstRetrySeconds;
  // Start values that match no real state, so the first tell is sent.
  long lastWaiting = -2;
  std::string lastReason = "-";
  const auto tell = [&](long waiting, const std::string& reason) {
    if (waiting == lastWaiting && reason == lastReason) return;
    lastWaiting = waiting;
    lastReason = reason;
    Report(reports, waiting, reason);
  };
  // The line is tried again after a growing pause; meanwhile the runs that join the outbox are
  // still told as they come, not only at the next try (up to half a minute later).
  const auto backOff = [&](const std::string& reason) {
    // The pause is cut into slices of kIdleSeconds, with a count after each: a retry of 2 seconds
    // makes four slices. A negative count is not told, so the last one stands.
    for (double waited = 0; waited < retry; waited += kIdleSeconds) {
      Pause(std::min(kIdleSeconds, retry - waited));
      const long waiting = Waiting(local);
      if (waiting >= 0) tell(waiting, reason);
    }
    retry = std::min(retry * 2, kLastRetrySeconds);
  };
  for (;;) {
    std::string moved;
    local.FollowPath(&moved);
    if (!line.Connected()) {
      std::string error = line.Connect(conninfo);
      // The schema is brought up to date once per connection, before its first batch.
      if (error.empty()) error = MigrateLineStore(line);
      notices.Pass();
      if (!error.empty()) {
        line.Close();
        tell(Waiting(local), error);
        backOff(error);
        continue;
      }
    }
    const UploadStep step = UploadBatch(local, line, kBatch);
    notices.Pass();
    if (!step.error.empty()) {
      // Closing makes Connected() false, so the next round starts with a fresh connection instead
      // of one in an unknown state.
      line.Close();
      tell(step.waiting, step.error);
      backOff(step.error);
      continue;
    }
    retry = kFirstRetrySeconds;
    tell(step.waiting, "");
    // Pauses only when nothing was uploaded, so a long outbox is emptied batch after batch.
    if (step.uploaded == 0) Pause(kIdleSeconds);
  }
}

}  // namespace cli::store
