/*
 * Writes to a descriptor without waiting for its reader. Write sends at once while the backlog is
 * empty and otherwise queues behind it, which keeps the bytes in order; Flush sends on what waits.
 * A failed write sets closed_, and nothing is sent after that.
 */
#include "cli/terminal/bounded_writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

BoundedWriter::~BoundedWriter() {
  // Only the description opened here is closed; the descriptor passed to Open stays the caller's.
  if (own_ >= 0) close(own_);
}

void BoundedWriter::Open(int fd, std::size_t limit) {
  limit_ = limit;
  fd_ = fd;
  struct stat info {};
  if (fstat(fd, &info) != 0) return;
  if (S_ISSOCK(info.st_mode)) {
    socket_ = true;
  } else if (!S_ISREG(info.st_mode)) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    own_ = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own_ >= 0) fd_ = own_;
  }
}

long BoundedWriter::WriteSome(const char* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE.
    const ssize_t n =
        socket_ ? send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd_, data, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // 0 means the reader takes nothing now, so the caller keeps the data.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool BoundedWriter::Write(const std::string& piece) {
  if (closed_ || fd_ < 0) return false;
  if (backlog_.empty()) {
    const long n = WriteSome(piece.data(), piece.size());
    if (n < 0) {
      closed_ = true;
      return false;
    }
    if (static_cast<std::size_t>(n) == piece.size()) return true;
    // The rest of a piece that went in part is kept whatever the bound: a half line is worse.
    backlog_.append(piece, static_cast<std::size_t>(n));
    return true;
  }
  // With a limit of 100 and 90 bytes waiting, a piece of 10 is queued and one of 11 dropped.
  if (backlog_.size() + piece.size() > limit_) {
    ++dropped_;
    return false;
  }
  backlog_ += piece;
  return true;
}

void BoundedWriter::Flush() {
  if (closed_ || backlog_.empty()) return;
  const long n = WriteSome(backlog_.data(), backlog_.size());
  if (n < 0) {
    closed_ = true;
    backlog_.clear();
    return;
  }
  backlog_.erase(0, static_cast<std::size_t>(n));
}

long BoundedWriter::TakeDropped() {
  const long dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

}  // namespace cli
