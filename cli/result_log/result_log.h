// The result log: one JSON object per line and device run, appended. Each line goes out in one
// write() on a descriptor opened with O_APPEND, so runs writing to the same file at the same time
// never mix their lines; the file is never truncated below what it held before.
//
// Whole lines or nothing: a line the file does not take whole (a full disk, a file-size limit) is
// taken back: the file is cut back to its size before the line, under an flock that every run of
// this program takes for its append. Where a file cannot be cut (a FIFO, a device) a part that did
// go out is ended with a newline, so that it stands on a line of its own, which a reader skips as
// no JSON, and never runs into the next record.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "cli/one_device/run_outcome.h"

namespace cli {

struct LogImage {
  std::string version;  // "1.10", or "unknown"
  std::string sha256;   // of the record lines as sent
};

class ResultLog {
 public:
  ResultLog() = default;
  ~ResultLog();
  ResultLog(const ResultLog&) = delete;
  ResultLog& operator=(const ResultLog&) = delete;

  // Opens (creating it when needed) for appending; an error text, or empty on success. A FIFO is
  // taken only when its reader is there already: otherwise the open would wait for one, unseen.
  std::string Open(const std::string& path);
  // Takes over a log opened by another process (a worker of --each gets its supervisor's, so it
  // writes its own line even when the supervisor is gone); an error text, or empty.
  std::string Adopt(int descriptor);
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The log line for one run (without its newline).
  static std::string Line(const RunOutcome& outcome, const LogImage& image);
  // Appends the line; false when it did not go out whole (nothing of it stays in a file that can be
  // cut back), with the cause in AppendError().
  bool Append(const RunOutcome& outcome, const LogImage& image);
  // A regular file (lines can be taken back and read again), not a FIFO or a device.
  bool IsFile() const;
  // The file's size now: where the lines of runs that start now will be.
  off_t Size() const;
  // The line of run `runId` if one was appended at or after `since` (a worker's, written before it
  // vanished), read back from the file.
  std::optional<RunOutcome> FindRun(const std::string& runId, off_t since) const;
  // The errno of the write that failed last (the reason, not what some later call left in errno).
  int AppendError() const { return appendError_; }

 private:
  int fd_ = -1;
  std::string path_;
  int appendError_ = 0;
};

}  // namespace cli
