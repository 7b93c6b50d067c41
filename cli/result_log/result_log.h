// The result log: one JSON object per line and device run, appended. Each line goes out in one
// write() on a descriptor opened with O_APPEND, so runs writing to the same file at the same time
// never mix their lines; the file is never truncated.
#pragma once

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

  // Opens (creating it when needed) for appending; an error text, or empty on success.
  std::string Open(const std::string& path);
  // Takes over a log opened by another process (a worker of --each gets its supervisor's, so it
  // writes its own line even when the supervisor is gone); an error text, or empty.
  std::string Adopt(int descriptor);
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // The log line for one run (without its newline).
  static std::string Line(const RunOutcome& outcome, const LogImage& image);
  // Appends the line; false with errno set when it did not go out whole.
  bool Append(const RunOutcome& outcome, const LogImage& image);

 private:
  int fd_ = -1;
};

}  // namespace cli
