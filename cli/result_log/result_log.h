// The result log: one JSON object per line and device run, appended. Each line goes out in one
// write() on a descriptor opened with O_APPEND, so runs writing to the same file at the same time
// never mix their lines; the file is never truncated below what it held before.
//
// Whole lines or nothing: a line the file does not take whole (a full disk, a file-size limit) is
// taken back: the file is cut back to its size before the line, under an flock that every run of
// this program takes for its append. Where a file cannot be cut (a FIFO, a device) a part that did
// go out is ended with a newline, so that it stands on a line of its own, which a reader skips as
// no JSON, and never runs into the next record.
//
// The log follows rotation: before each append the path is checked to still name the open file
// (device and inode). When it does not (logrotate renamed the file, or it was removed), the path
// is opened again as the first open did, creating the file, and the line goes there. A FIFO or a
// device is kept as it is. A line written in the moment of the rename still lands at the end of
// the renamed file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "cli/runs/run_record.h"

namespace cli {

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
  // writes its own line even when the supervisor is gone); an error text, or empty. With the
  // `path` the other process follows (PathOf), the log follows rotation as an opened one does.
  std::string Adopt(int descriptor, const std::string& path = {});
  // The path that the log open in this process as `descriptor` follows, for a process that
  // inherits it; empty when there is none.
  static std::string PathOf(int descriptor);
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The log line for one run (without its newline).
  static std::string Line(const RunRecord& record, const RecordContext& context);
  // Appends the line; false when it did not go out whole (nothing of it stays in a file that can be
  // cut back), with the cause in AppendError(). `wait`: for the lock that keeps other writers'
  // lines apart; without it a line another writer holds the lock for is not written, and
  // AppendError() is EWOULDBLOCK (a loop that must not wait tries again later).
  bool Append(const RunRecord& record, const RecordContext& context, bool wait = true);
  // A regular file (lines can be taken back and read again), not a FIFO or a device.
  bool IsFile() const;
  // Where the lines of runs that start now will be: the file at the path, and its size.
  struct Position {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
  };
  Position End();
  // The line of run `runId` if one was appended since `since` (a worker's, written before it
  // vanished), read back from the file at the path (all of it, when it was rotated since).
  std::optional<RunRecord> FindRun(const std::string& runId, const Position& since);
  // The errno of the write that failed last (the reason, not what some later call left in errno).
  int AppendError() const { return appendError_; }

 private:
  // Opens the path again when it no longer names the open file: 0, or the open's errno.
  int FollowPath();

  int fd_ = -1;
  std::string path_;
  bool followsPath_ = false;
  int appendError_ = 0;
};

}  // namespace cli
