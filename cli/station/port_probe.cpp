#include "cli/station/port_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "common/string_table.h"

namespace cli::station {
namespace {

std::string Text(int id) {
  char text[TEXT_CAPACITY];
  LoadText(id, text, TEXT_CAPACITY);
  return text;
}

// As the AT exchange trims a line: control bytes at its end go.
std::string Trimmed(std::string line) {
  while (!line.empty() && static_cast<unsigned char>(line.back()) < 0x20) line.pop_back();
  return line;
}

// The serial driver's line settings, except that the close leaves DTR as it is (no HUPCL):
// a unit that watches DTR is not reset once a second.
bool Configure(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | IGNBRK | BRKINT | PARMRK);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
  settings.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, B115200) != 0 || cfsetospeed(&settings, B115200) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  int rts = TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &rts);  // fails on a pseudo-terminal, which has no modem lines
  return true;
}

}  // namespace

PortProbe::~PortProbe() {
  Close();
}

bool PortProbe::Start(const std::string& path, ProbeKind kind, Time now) {
  Close();
  result_ = ProbeResult{};
  kind_ = kind;
  pending_.clear();
  startError_ = 0;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    startError_ = errno;
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || isatty(fd) == 0) {
    startError_ = ENOTTY;
    close(fd);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    startError_ = EBUSY;
    close(fd);
    return false;
  }
  // The lock shows that none of our programs has the port; it is not kept. A worker forked for
  // another slot while this port is open holds a copy of the descriptor until its exec, and a lock
  // kept would go on with that copy and turn this slot's own worker away. TIOCEXCL keeps other
  // programs out meanwhile.
  flock(fd, LOCK_UN);
  ioctl(fd, TIOCEXCL);
  fd_ = fd;
  pseudoTerminal_ = major(info.st_rdev) >= 136 && major(info.st_rdev) <= 143;
  if (!Configure(fd_)) {
    startError_ = errno != 0 ? errno : EIO;
    Close();
    return false;
  }
  // A late reply to an earlier probe is not taken for an answer to this one.
  tcflush(fd_, TCIFLUSH);
  step_ = Step::kReset;
  if (!Send(STR_CMD_RESET, now)) {
    Close();
    return false;
  }
  return true;
}

bool PortProbe::Send(int stringId, Time now) {
  const std::string command = Text(stringId) + "\r";
  echoSeen_ = false;
  answerLine_.clear();
  deadline_ = now + kProbeReplyWait;
  return write(fd_, command.data(), command.size()) == static_cast<ssize_t>(command.size());
}

bool PortProbe::Advance(Time now) {
  if (fd_ < 0) return true;
  for (;;) {
    char buffer[256];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      result_.answer.answered = true;
      if (kind_ == ProbeKind::kPresence) {
        Close();
        return true;
      }
      pending_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Nothing more for now (raw reads with VMIN 0 give 0 rather than EAGAIN); a hang-up shows as
    // POLLHUP to the caller.
    if (got == 0 || (got < 0 && errno == EAGAIN)) break;
    // An error: the port has gone (an adapter pulled, a simulator ended).
    Close();
    return true;
  }
  std::size_t newline;
  while ((newline = pending_.find('\n')) != std::string::npos) {
    const std::string line = Trimmed(pending_.substr(0, newline));
    pending_.erase(0, newline + 1);
    if (TakeLine(line, now)) {
      Close();
      return true;
    }
  }
  if (now < deadline_) return false;
  // No whole reply in time. As in the run's detection, ati2 follows an ati4 that did not name
  // the device.
  if (step_ == Step::kIdentify) {
    step_ = Step::kIdentifyShort;
    if (Send(STR_CMD_IDENTIFY_SHORT, now)) return false;
  }
  Close();
  return true;
}

bool PortProbe::TakeLine(const std::string& line, Time now) {
  const bool query = step_ != Step::kReset;
  // A query's first line is its echo, whatever it holds, as the run takes it.
  if (query && !echoSeen_) {
    echoSeen_ = true;
    return false;
  }
  if (line.empty()) return false;
  const bool ok = line == "OK";
  const bool error = line == "ERROR";
  if (!ok && !error) {
    if (query && answerLine_.empty()) answerLine_ = line;
    return false;  // the reset's echo, or lines after a query's information line
  }
  switch (step_) {
    case Step::kReset:
      if (error) return true;
      step_ = Step::kIdentify;
      return !Send(STR_CMD_IDENTIFY, now);
    case Step::kIdentify:
    case Step::kIdentifyShort: {
      const int expected = step_ == Step::kIdentify ? STR_PRODUCT_NAME : STR_PRODUCT_SHORT;
      if (ok && !answerLine_.empty() && answerLine_ == Text(expected)) {
        result_.ident = answerLine_;
        step_ = Step::kInfo;
        return !Send(STR_CMD_INFO, now);
      }
      if (step_ == Step::kIdentifyShort) return true;
      step_ = Step::kIdentifyShort;
      return !Send(STR_CMD_IDENTIFY_SHORT, now);
    }
    case Step::kInfo:
      // The run needs the information line too: without it, it would not take the unit.
      if (ok && !answerLine_.empty()) {
        result_.info = answerLine_;
        result_.answer.identified = true;
      }
      return true;
  }
  return true;
}

void PortProbe::Cancel() {
  Close();
}

void PortProbe::Close() {
  if (fd_ < 0) return;
  // A real UART would hold back its close until a command that CTS kept queued had gone out
  // (up to half a minute): drop it. A pseudo-terminal has already handed it over.
  if (!pseudoTerminal_) tcflush(fd_, TCOFLUSH);
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  fd_ = -1;
}

}  // namespace cli::station
