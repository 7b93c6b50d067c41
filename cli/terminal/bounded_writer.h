// Output that never blocks its writer: what the reader does not take at once waits in a backlog of
// bounded size; what does not fit is dropped and counted. The loop flushes the backlog when the
// descriptor is writable again. A pipe, FIFO or terminal is written through a description of its
// own opened non-blocking (setting O_NONBLOCK on the shared one would change it for the shell and
// every other holder); a socket (the journal's stdout) with MSG_DONTWAIT; a regular file as it is.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

class BoundedWriter {
 public:
  BoundedWriter() = default;
  ~BoundedWriter();
  BoundedWriter(const BoundedWriter&) = delete;
  BoundedWriter& operator=(const BoundedWriter&) = delete;

  // Writes `fd` from now on with a backlog of at most `limit` bytes.
  void Open(int fd, std::size_t limit);
  bool IsOpen() const { return fd_ >= 0; }
  // Whole pieces (lines, a redrawn frame): written, queued, or dropped whole when the backlog is
  // full. False when dropped. A reader that has gone (EPIPE, EIO) ends all writing.
  bool Write(const std::string& piece);
  // Something waits to be written: poll Descriptor() for POLLOUT, then Flush().
  bool Backlogged() const { return !backlog_.empty(); }
  std::size_t BacklogSize() const { return backlog_.size(); }
  int Descriptor() const { return fd_; }
  void Flush();
  // Pieces dropped since the last call.
  long TakeDropped();
  bool Closed() const { return closed_; }

 private:
  // Bytes written now, or -1 when the reader has gone.
  long WriteSome(const char* data, std::size_t size);

  int fd_ = -1;
  int own_ = -1;  // the non-blocking description of our own, when one could be opened
  bool socket_ = false;
  bool closed_ = false;
  std::size_t limit_ = 0;
  std::string backlog_;
  long dropped_ = 0;
};

}  // namespace cli
