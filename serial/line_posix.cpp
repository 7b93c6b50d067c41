// Serial driver on POSIX (Linux): termios for the line settings, ioctl for the modem lines,
// FIONREAD for the input queue and the UART's error counters for line errors.
//
// - Exclusive: the port is opened, locked and set TIOCEXCL as serial/port_posix.h does it.
// - Line settings: serial/port_posix.h's, with HUPCL. Linux has no CTS-only setting:
//   CRTSCTS also lets the kernel drop RTS while its input buffer is nearly full. We raise RTS after
//   applying the settings and accept that throttle: it only pauses a device that honours RTS
//   instead of losing bytes.
// - Line errors: the UART's counters (TIOCGICOUNT) are compared at each status query; their
//   increase is reported with the LINE_ERROR_* bits. Drivers without counters (a pseudo-terminal)
//   report none.
// - Stop: LineRequestStop (a signal handler may call it) ends every wait at once through a
//   self-pipe polled beside the port, and discards what is queued for the device.
// - Waits: a timed read between two empty polls sleeps in ppoll on the port until a byte comes,
//   its time-out or a stop, instead of yielding in a loop as the Windows program does; a flush
//   looks at the UART's output queue once per the line time of what it holds.
// - Modem lines: TIOCMGET/TIOCMBIS/TIOCMBIC. They fail on a pseudo-terminal: DSR then reads as
//   unreadable (-1).
// - Event mask and driver queue sizes have no POSIX counterpart and are accepted without effect.
#include "serial/line_posix.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "serial/clock_posix.h"
#include "serial/com_port.h"
#include "serial/line.h"
#include "serial/port_posix.h"
#include "serial/tty_device_posix.h"

namespace {

constexpr int kMaxPorts = PORT_NAME_COUNT;
constexpr int kNameCapacity = 8;    // "COM10" and the NUL
constexpr int kPathCapacity = 512;  // long enough for /dev/serial/by-id/... names
constexpr std::uint32_t kWriteTimeoutMs = 30000;
// A pseudo-terminal can make room for a blocked writer without waking it (seen on Linux 6.18: a
// poll for POLLOUT found the room only in its last look at the time-out, and the run waited out
// two write time-outs). A blocked write looks again this often.
constexpr std::uint64_t kWriteRetryMs = 100;

struct Mapping {
  bool used;
  char name[kNameCapacity];
  char path[kPathCapacity];
  int openError;  // errno of the last open that failed; 0 after one that succeeded
};

struct OpenLine {
  int fd;  // -1: slot free
  bool haveCounts;
  serial_icounter_struct counts;
  std::uint32_t writeTimeoutMs;
  bool pseudoTerminal;
  std::int32_t baud;  // the rate applied last; 0 before
};

volatile std::sig_atomic_t gStopRequested = 0;
int gStopPipe[2] = {-1, -1};  // readable once a stop was requested; never drained

Mapping gMap[kMaxPorts];
OpenLine gLines[kMaxPorts] = {
    {-1, false, {}, 0, false, 0}, {-1, false, {}, 0, false, 0}, {-1, false, {}, 0, false, 0},
    {-1, false, {}, 0, false, 0}, {-1, false, {}, 0, false, 0}, {-1, false, {}, 0, false, 0},
    {-1, false, {}, 0, false, 0}, {-1, false, {}, 0, false, 0}, {-1, false, {}, 0, false, 0},
    {-1, false, {}, 0, false, 0},
};

bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool IsPortName(const char* name) {
  for (int i = 0; i < PORT_NAME_COUNT; ++i) {
    if (SameText(name, PortName(i))) return true;
  }
  return false;
}

bool CopyText(char* to, int capacity, const char* from) {
  int length = 0;
  while (from[length] != '\0') {
    if (length + 1 >= capacity) return false;
    ++length;
  }
  for (int i = 0; i <= length; ++i) to[i] = from[i];
  return true;
}

OpenLine* FindLine(LineHandle line) {
  if (line < 0) return nullptr;
  for (OpenLine& slot : gLines) {
    if (slot.fd == static_cast<int>(line)) return &slot;
  }
  return nullptr;
}

// Timed on the monotonic clock directly: a test build's faster clock (serial/clock_posix.h)
// shortens it as it does the run's other waits.
std::uint32_t WriteTimeoutMs() {
  return kWriteTimeoutMs / ClockPosixScale();
}

int Fd(LineHandle line) {
  return FindLine(line) != nullptr ? static_cast<int>(line) : -1;
}

std::uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// How long the UART needs to send `bytes` at `baud` (ten bits a character), rounded up to a whole
// millisecond; at least one.
std::uint64_t LineTimeMs(int bytes, std::int32_t baud) {
  if (baud <= 0) return 1;
  const std::uint64_t ms = (std::uint64_t{static_cast<std::uint32_t>(bytes)} * 10u * 1000u +
                            static_cast<std::uint32_t>(baud) - 1) /
                           static_cast<std::uint32_t>(baud);
  return ms > 0 ? ms : 1;
}

// Bytes the driver holds for the reader of `fd`; 0 when it cannot tell (a line that hung up).
int QueuedInput(int fd) {
  int queued = 0;
  return fd >= 0 && ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 ? queued : 0;
}

// Waits up to `ms` for `events` on `fd` or for a stop, whichever comes first.
void WaitFor(int fd, short events, int ms) {
  pollfd waits[2] = {{fd, events, 0}, {gStopPipe[0], POLLIN, 0}};
  poll(waits, gStopPipe[0] >= 0 ? 2 : 1, ms);
}

LineErrorCounts CountsOf(const serial_icounter_struct& counts) {
  return LineErrorCounts{counts.frame, counts.overrun, counts.parity, counts.brk,
                         counts.buf_overrun};
}

}  // namespace

std::uint32_t LineErrorsBetween(const LineErrorCounts& before, const LineErrorCounts& after) {
  std::uint32_t errors = 0;
  if (after.bufOverrun != before.bufOverrun) errors |= LINE_ERROR_RX_OVERFLOW;
  if (after.overrun != before.overrun) errors |= LINE_ERROR_OVERRUN;
  if (after.parity != before.parity) errors |= LINE_ERROR_PARITY;
  if (after.frame != before.frame) errors |= LINE_ERROR_FRAMING;
  if (after.brk != before.brk) errors |= LINE_ERROR_BREAK;
  return errors;
}

bool LineMapPort(const char* name, const char* path) {
  if (name == nullptr || path == nullptr || !IsPortName(name)) return false;
  // Without the kernel's driver list the check is left to the open.
  if (IsSerialPortPath(path) == TTY_DEVICE_NO) return false;
  Mapping* slot = nullptr;
  for (Mapping& mapping : gMap) {
    if (mapping.used && SameText(mapping.name, name)) slot = &mapping;
  }
  for (Mapping& mapping : gMap) {
    if (slot == nullptr && !mapping.used) slot = &mapping;
  }
  if (slot == nullptr) return false;
  char newPath[kPathCapacity];
  if (!CopyText(newPath, kPathCapacity, path)) return false;
  CopyText(slot->name, kNameCapacity, name);
  CopyText(slot->path, kPathCapacity, newPath);
  slot->used = true;
  slot->openError = 0;
  return true;
}

void LineClearPortMap() {
  for (Mapping& mapping : gMap) mapping.used = false;
}

bool LinePrepareStop() {
  if (gStopPipe[0] >= 0) return true;
  return pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

void LineRequestStop() {
  const int savedErrno = errno;
  gStopRequested = 1;
  if (gStopPipe[1] >= 0) {
    const char wake = 1;
    // A full pipe is readable already.
    [[maybe_unused]] const ssize_t ignored = write(gStopPipe[1], &wake, 1);
  }
  for (const OpenLine& slot : gLines) {
    if (slot.fd >= 0) tcflush(slot.fd, TCOFLUSH);
  }
  errno = savedErrno;
}

bool LineStopRequested() {
  return gStopRequested != 0;
}

int LineStopDescriptor() {
  return gStopPipe[0];
}

int LineOpenError(const char* name) {
  for (const Mapping& mapping : gMap) {
    if (name != nullptr && mapping.used && SameText(mapping.name, name)) return mapping.openError;
  }
  return 0;
}

LineHandle LineOpen(const char* name) {
  if (name == nullptr || LineStopRequested()) return LINE_INVALID;
  Mapping* mapping = nullptr;
  for (Mapping& candidate : gMap) {
    if (candidate.used && SameText(candidate.name, name)) mapping = &candidate;
  }
  if (mapping == nullptr) return LINE_INVALID;
  OpenLine* slot = nullptr;
  for (OpenLine& candidate : gLines) {
    if (slot == nullptr && candidate.fd < 0) slot = &candidate;
  }
  if (slot == nullptr) return LINE_INVALID;

  // The path may have changed since it was mapped: it is judged again.
  const int fd = SerialOpenExclusive(mapping->path, &mapping->openError);
  if (fd < 0) return LINE_INVALID;
  slot->fd = fd;
  slot->baud = 0;
  slot->haveCounts = ioctl(fd, TIOCGICOUNT, &slot->counts) == 0;
  slot->writeTimeoutMs = WriteTimeoutMs();
  slot->pseudoTerminal = SerialIsPseudoTerminal(fd);
  return fd;
}

void LineClose(LineHandle line) {
  OpenLine* slot = FindLine(line);
  if (slot == nullptr) return;
  ioctl(slot->fd, TIOCNXCL);
  // Stopping: nothing more goes to the device, and the close does not wait for it.
  if (LineStopRequested()) tcflush(slot->fd, TCOFLUSH);
  close(slot->fd);  // also releases the lock; HUPCL drops DTR and RTS
  slot->fd = -1;
}

void LineSetEventMask(LineHandle, std::uint32_t) {}

void LineSetupQueues(LineHandle, std::uint32_t, std::uint32_t) {}

void LinePurgeAll(LineHandle line) {
  const OpenLine* slot = FindLine(line);
  if (slot == nullptr) return;
  // What a pseudo-terminal has taken is already in its peer's receive buffer, as bytes on a wire
  // would be; discarding output there would take back what was sent and flushed.
  tcflush(slot->fd, slot->pseudoTerminal ? TCIFLUSH : TCIOFLUSH);
}

void LineSetTimeouts(LineHandle line) {
  // Reads only take what is queued (VMIN 0, VTIME 0, set with the line settings); writes give up
  // after the write time-out.
  OpenLine* slot = FindLine(line);
  if (slot != nullptr) slot->writeTimeoutMs = WriteTimeoutMs();
}

bool LineApplySettings(LineHandle line, std::int32_t baud) {
  // HUPCL: the close drops DTR and RTS, as the Win32 driver's does.
  OpenLine* slot = FindLine(line);
  if (slot == nullptr || !SerialApplySettings(slot->fd, baud, true)) return false;
  slot->baud = baud;
  return true;
}

bool LineSetDtr(LineHandle line, bool on) {
  const int fd = Fd(line);
  if (fd < 0) return false;
  int dtr = TIOCM_DTR;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &dtr) == 0;
}

int LineDsrState(LineHandle line) {
  const int fd = Fd(line);
  int status = 0;
  if (fd < 0 || ioctl(fd, TIOCMGET, &status) != 0) return -1;
  return (status & TIOCM_DSR) != 0 ? 1 : 0;
}

bool LineClearError(LineHandle line, std::uint32_t* errors, std::uint32_t* queuedInput) {
  OpenLine* slot = FindLine(line);
  if (slot == nullptr || LineStopRequested()) return false;
  int queued = 0;
  if (ioctl(slot->fd, FIONREAD, &queued) != 0) return false;
  std::uint32_t mask = 0;
  serial_icounter_struct counts{};
  if (slot->haveCounts && ioctl(slot->fd, TIOCGICOUNT, &counts) == 0) {
    mask = LineErrorsBetween(CountsOf(slot->counts), CountsOf(counts));
    slot->counts = counts;
  }
  if (errors != nullptr) *errors = mask;
  if (queuedInput != nullptr) *queuedInput = queued > 0 ? static_cast<std::uint32_t>(queued) : 0u;
  return true;
}

int LineRead(LineHandle line, std::uint8_t* data, int count) {
  const int fd = Fd(line);
  if (fd < 0 || data == nullptr || count <= 0 || LineStopRequested()) return 0;
  ssize_t got = -1;
  do {
    got = read(fd, data, static_cast<size_t>(count));
  } while (got < 0 && errno == EINTR);
  return got > 0 ? static_cast<int>(got) : 0;
}

int LineWrite(LineHandle line, const std::uint8_t* data, int count) {
  OpenLine* slot = FindLine(line);
  if (slot == nullptr || data == nullptr || count < 0 || LineStopRequested()) return -1;
  // The descriptor stays non-blocking: a write that CTS holds back gives up after the time-out,
  // like the Win32 write time-out, instead of hanging the run.
  const std::uint64_t deadline = NowMs() + slot->writeTimeoutMs;
  int written = 0;
  while (written < count) {
    const ssize_t n = write(slot->fd, data + written, static_cast<size_t>(count - written));
    if (n > 0) {
      written += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return written > 0 ? written : -1;
    const std::uint64_t now = NowMs();
    if (now >= deadline) break;
    const std::uint64_t left = deadline - now;
    WaitFor(slot->fd, POLLOUT, static_cast<int>(left < kWriteRetryMs ? left : kWriteRetryMs));
    // A stop ends the write as its time-out would.
    if (LineStopRequested()) break;
  }
  return written;
}

bool LineFlush(LineHandle line) {
  OpenLine* slot = FindLine(line);
  if (slot == nullptr || LineStopRequested()) return false;
  // A pseudo-terminal hands each write straight to its peer's input (its output queue always
  // reads 0): what a write took has been sent, and a write into a vanished peer already failed.
  if (slot->pseudoTerminal) return true;
  // tcdrain has no limit: with CTS held off by the device it would hang the run for good. Wait
  // for the output queue to empty within the write time-out instead; what is left then is
  // purged when the port closes.
  const std::uint64_t deadline = NowMs() + slot->writeTimeoutMs;
  for (;;) {
    int queued = 0;
    if (ioctl(slot->fd, TIOCOUTQ, &queued) != 0) return false;
    if (queued <= 0) break;
    const std::uint64_t now = NowMs();
    if (now >= deadline || LineStopRequested()) return false;
    // Looks again once the UART can have sent what it holds (5 ms for a record line at
    // 115200 bit/s), or sooner at the deadline or a stop.
    const std::uint64_t left = deadline - now;
    const std::uint64_t drain = LineTimeMs(queued, slot->baud);
    WaitFor(-1, 0, static_cast<int>(drain < left ? drain : left));
  }
  // Nothing is queued now, so this waits at most for the last character on the wire.
  while (tcdrain(slot->fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void LineWaitForInput(LineHandle line, std::uint32_t ms) {
  if (ms == 0) return;
  const std::uint64_t deadline = ClockPosixDeadline(ms);
  const int fd = Fd(line);
  const short seen = ClockPosixWaitUntil(fd, POLLIN, deadline);
  // A line that hung up (its device unplugged, the other side of a pseudo-terminal closed) reports
  // itself ready for good, though nothing more can come: once it holds no more bytes, the rest of
  // the time passes asleep, as on a silent line.
  if ((seen & (POLLHUP | POLLERR | POLLNVAL)) != 0 && QueuedInput(fd) == 0) {
    ClockPosixSleepUntil(deadline);
  }
}

void LineWaitForInputBetweenRepaints(LineHandle line, std::uint32_t ms) {
  LineWaitForInput(line, ms);
}
