// The uploader: one child process of the station that copies the store's outbox to the line's
// PostgreSQL, so the station's loop never waits for the network. It retries with back-off while
// the line is away and reports what waits as JSON lines on a pipe the station watches:
// {"waiting": N, "reason": "..." or null}, whenever either changes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace cli::store {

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
  // Readable while reports come; -1 when there is no uploader.
  int Descriptor() const { return fd_; }
  // Reads what is there; the last whole report, if any came.
  std::optional<UploaderReport> Read();
  // Its output has ended (the child is gone).
  bool Ended() const { return ended_; }
  // Ends the child (its work is kept by the outbox) and collects it.
  void Stop();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
  bool ended_ = false;
};

// The child's loop; never returns.
[[noreturn]] void RunUploader(const std::string& storePath, const std::string& conninfo,
                              int reports);

}  // namespace cli::store
