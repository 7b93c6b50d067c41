#include "cli/result_log/result_log.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/texts/texts.h"

namespace cli {
namespace {

// Writes all of `text`; the errno of the write that stopped it, or 0.
int WriteWhole(int fd, const std::string& text, std::size_t* written) {
  *written = 0;
  while (*written < text.size()) {
    const ssize_t n = write(fd, text.data() + *written, text.size() - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    *written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Opens `path` for appending, creating it; the descriptor, or -1 with errno. Not blocking: a FIFO
// without a reader fails at once (ENXIO) instead of waiting.
int OpenForAppending(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  // Writes wait for a slow reader rather than fail.
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The logs of this process that follow a path, for PathOf.
std::vector<const ResultLog*>& FollowingLogs() {
  static std::vector<const ResultLog*> logs;
  return logs;
}

}  // namespace

ResultLog::~ResultLog() {
  auto& logs = FollowingLogs();
  logs.erase(std::remove(logs.begin(), logs.end(), this), logs.end());
  if (fd_ >= 0) close(fd_);
}

std::string ResultLog::PathOf(int descriptor) {
  for (const ResultLog* log : FollowingLogs()) {
    if (log->fd_ == descriptor && descriptor >= 0) return log->path_;
  }
  return {};
}

std::string ResultLog::Open(const std::string& path) {
  path_ = path;
  fd_ = OpenForAppending(path);
  if (fd_ < 0) {
    const int error = errno;
    struct stat info {};
    if (error == ENXIO && stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
      return CannotOpenLog(path, FifoWithoutReader());
    }
    return CannotOpenLog(path, std::strerror(error));
  }
  followsPath_ = true;
  FollowingLogs().push_back(this);
  return {};
}

std::string ResultLog::Adopt(int descriptor, const std::string& path) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) == 0 || (flags & O_ACCMODE) == O_RDONLY) {
    return "descriptor " + std::to_string(descriptor) + " is no log open for appending";
  }
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  path_ = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : link;
  // A description of its own, so that the flock of an append keeps the other workers out (they
  // would share the inherited one, and with it the lock). Where the file cannot be opened again,
  // the inherited descriptor still appends whole lines.
  const int own = open(link.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (own >= 0) {
    fcntl(own, F_SETFL, fcntl(own, F_GETFL) & ~O_NONBLOCK);
    close(descriptor);
    fd_ = own;
  } else {
    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    fd_ = descriptor;
  }
  if (!path.empty()) {
    path_ = path;
    followsPath_ = true;
    FollowingLogs().push_back(this);
  }
  return {};
}

int ResultLog::FollowPath() {
  if (!followsPath_) return 0;
  struct stat opened {};
  if (fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) return 0;  // a FIFO, a device: kept
  struct stat named {};
  if (stat(path_.c_str(), &named) == 0) {
    if (named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) return 0;
  } else if (errno != ENOENT) {
    return 0;  // unknown: the open file goes on
  }
  const int fd = OpenForAppending(path_);
  if (fd < 0) return errno;
  close(fd_);
  fd_ = fd;
  return 0;
}

std::string ResultLog::Line(const RunRecord& record, const RecordContext& context) {
  // Text the devices sent is kept as it came; bytes that are not UTF-8 are replaced.
  return LogJson(record, context).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ResultLog::IsFile() const {
  struct stat info {};
  return fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
}

ResultLog::Position ResultLog::End() {
  FollowPath();
  struct stat info {};
  if (fd_ < 0 || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return Position{info.st_dev, info.st_ino, info.st_size};
}

std::optional<RunRecord> ResultLog::FindRun(const std::string& runId, const Position& position) {
  FollowPath();
  if (runId.empty() || !IsFile()) return std::nullopt;
  struct stat info {};
  fstat(fd_, &info);
  const bool sameFile = info.st_dev == position.device && info.st_ino == position.inode;
  const off_t since = sameFile && position.size <= info.st_size ? position.size : 0;
  // Read through a description of our own: the log's is write-only.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const int fd = open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  off_t at = since;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  close(fd);
  const std::string key = "\"run_id\":\"" + runId + "\"";
  for (std::size_t found = text.find(key); found != std::string::npos;
       found = text.find(key, found + 1)) {
    const std::size_t begin = text.rfind('\n', found);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    const std::size_t end = text.find('\n', found);
    if (end == std::string::npos) break;  // a line not ended is no line
    const auto line = nlohmann::json::parse(text.substr(from, end - from), nullptr, false);
    RunRecord outcome;
    if (line.is_object() && FromJson(line, &outcome) && outcome.runId == runId) return outcome;
  }
  return std::nullopt;
}

bool ResultLog::Append(const RunRecord& record, const RecordContext& context, bool wait) {
  appendError_ = EBADF;
  if (fd_ < 0) return false;
  appendError_ = FollowPath();
  if (appendError_ != 0) return false;
  const std::string text = Line(record, context) + "\n";
  struct stat info {};
  const bool file = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  // Our runs append one at a time, so that the size before is still the end when a line is taken
  // back.
  if (file && flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0 && !wait) {
    appendError_ = EWOULDBLOCK;
    return false;
  }
  const off_t before = file && fstat(fd_, &info) == 0 ? info.st_size : -1;
  std::size_t written = 0;
  appendError_ = WriteWhole(fd_, text, &written);
  if (appendError_ != 0 && written > 0) {
    if (before < 0 || ftruncate(fd_, before) != 0) {
      std::size_t ignored = 0;
      WriteWhole(fd_, "\n", &ignored);
    }
  }
  if (file) flock(fd_, LOCK_UN);
  return appendError_ == 0;
}

}  // namespace cli
