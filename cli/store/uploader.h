// The uploader: one child process of the station that copies the store's outbox to the line's
// PostgreSQL, so the station's loop never waits for the network. It retries with back-off while
// the line is away and reports on a pipe the station watches, as JSON lines: {"waiting": N,
// "reason": "..." or null}, whenever either changes. Each batch has a deadline of its own (a
// server or a network that stops answering is given up and tried again); the station counts what
// waits from the outbox itself and starts the uploader again when it ends.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace cli::store {

// How long one batch may take, from its statement sent to its answer read.
constexpr double kBatchSeconds = 30;

struct UploaderReport {
  long waiting = 0;
  std::string reason;  // empty while the line takes the runs
};

class Uploader {
 public:
  Uploader() = default;
  ~Uploader() { Stop(); }
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // Starts the child for the store at `storePath` and the line at `conninfo`; false when it could
  // not be started.
  bool Start(const std::string& storePath, const std::string& conninfo);
  // Starts it again, as it was started first.
  bool Restart() { return Start(storePath_, conninfo_); }
  // Readable while reports come; -1 when there is no uploader.
  int Descriptor() const { return fd_; }
  // Reads what is there; the last whole report, if any came.
  std::optional<UploaderReport> Read();
  // Its output has ended (the child is gone, or going).
  bool Ended() const { return ended_; }
  // Collects the ended child (waiting for it: its output has ended) and says how it ended:
  // "exit status 1", "signal 9".
  std::string Collect();
  // Ends the child (its work is kept by the outbox) and collects it.
  void Stop();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
  bool ended_ = false;
  std::string storePath_;
  std::string conninfo_;
};

// The child's loop; never returns.
[[noreturn]] void RunUploader(const std::string& storePath, const std::string& conninfo,
                              int reports);

}  // namespace cli::store
