#include "cli/station/port_probe.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/string_table.h"
#include "modem/at_command.h"
#include "protocol/device_contract.h"
#include "serial/port_posix.h"

namespace cli::station {
namespace {

std::string Text(int id) {
  char text[TEXT_CAPACITY];
  LoadText(id, text, TEXT_CAPACITY);
  return text;
}

// The next reply line of `pending`, cut as the run's AT exchange cuts it: up to and with its LF,
// or the first AT_LINE_CAPACITY bytes of a longer one. False while no such line is there.
bool TakePiece(std::string* pending, std::string* piece) {
  const auto capacity = static_cast<std::size_t>(AT_LINE_CAPACITY);
  const std::size_t newline = pending->find('\n');
  std::size_t length = 0;
  if (newline != std::string::npos && newline < capacity) {
    length = newline + 1;
  } else if (pending->size() >= capacity) {
    length = capacity;
  } else {
    return false;
  }
  piece->assign(*pending, 0, length);
  pending->erase(0, length);
  return true;
}

}  // namespace

PortProbe::~PortProbe() {
  Close();
}

bool PortProbe::Start(const std::string& path, ProbeKind kind, Time now) {
  Close();
  result_ = ProbeResult{};
  startError_ = 0;
  kind_ = kind;
  pending_.clear();
  int error = 0;
  const int fd = SerialOpenExclusive(path.c_str(), &error);
  if (fd < 0) return Failed(error);
  // The lock shows that none of our programs has the port; it is not kept. A worker forked for
  // another slot while this port is open holds a copy of the descriptor until its exec, and a lock
  // kept would go on with that copy and turn this slot's own worker away. TIOCEXCL keeps other
  // programs out meanwhile.
  flock(fd, LOCK_UN);
  fd_ = fd;
  pseudoTerminal_ = SerialIsPseudoTerminal(fd_);
  // The serial driver's line settings, except that the close leaves DTR as it is: a unit that
  // watches DTR is not reset once a second.
  errno = 0;
  if (!SerialApplySettings(fd_, DEVICE_BAUD, false)) return Failed(errno != 0 ? errno : ENOTTY);
  // A late reply to an earlier probe is not taken for an answer to this one.
  tcflush(fd_, TCIFLUSH);
  errno = 0;
  if (!Send(DETECT_RESET, now)) return Failed(errno != 0 ? errno : EIO);
  return true;
}

bool PortProbe::Failed(int error) {
  Close();
  startError_ = SerialOpenErrorKind(error);
  return false;
}

bool PortProbe::Send(DetectStage stage, Time now) {
  const std::string command = Text(DetectStepOf(stage)->commandId) + "\r";
  stage_ = stage;
  echoSeen_ = false;
  answerLine_.clear();
  deadline_ = now + kProbeReplyWait;
  return write(fd_, command.data(), command.size()) == static_cast<ssize_t>(command.size());
}

bool PortProbe::Enter(DetectStage stage, Time now) {
  if (stage == DETECT_FOUND) result_.answer.identified = true;
  if (IsDetectEnd(stage)) return true;
  return !Send(stage, now);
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
  std::string line;
  while (TakePiece(&pending_, &line)) {
    if (TakeLine(line, now)) {
      Close();
      return true;
    }
  }
  if (now < deadline_) return false;
  // No whole reply in time: as any other reply that is not the one expected. The bytes of an
  // unfinished line are dropped, as the run's timed read drops them.
  pending_.clear();
  if (Enter(DetectStepOf(stage_)->otherwise, now)) {
    Close();
    return true;
  }
  return false;
}

bool PortProbe::TakeLine(const std::string& piece, Time now) {
  const DetectDialogueStep& step = *DetectStepOf(stage_);
  const bool query = IsDetectQuery(step);
  // A query's first line is its echo, whatever it holds, as the run takes it.
  if (query && !echoSeen_) {
    echoSeen_ = true;
    return false;
  }
  // Read as the AT exchange reads it: trimmed, then blank, "OK", "ERROR" or another line.
  char line[AT_LINE_CAPACITY + 1];
  piece.copy(line, AT_LINE_CAPACITY);
  line[std::min(piece.size(), static_cast<std::size_t>(AT_LINE_CAPACITY))] = '\0';
  TrimLineEnd(line);
  if (IsBlankLine(line) == 0) return false;
  const bool ok = IsOkLine(line) == 0;
  if (!ok && IsErrorLine(line) != 0) {
    // A query's first other line is its information line, up to a CR or LF in it; the reset's
    // echo and lines after the information line are passed over.
    if (query && answerLine_.empty()) {
      answerLine_ = line;
      const std::size_t end = answerLine_.find_first_of("\r\n");
      if (end != std::string::npos) answerLine_.resize(end);
    }
    return false;
  }
  char scratch[TEXT_CAPACITY];
  const bool expected = DetectReplyExpected(step, ok, answerLine_.c_str(), scratch, TEXT_CAPACITY);
  if (expected && query) (step.stage == DETECT_INFO ? result_.info : result_.ident) = answerLine_;
  return Enter(expected ? step.onReply : step.otherwise, now);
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
