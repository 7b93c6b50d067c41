// A gentle look at an idle port: is a unit there, and is it a Q-57TM3? The port is opened and set
// up as the serial driver does it (serial/port_posix.h: exclusive, non-blocking, 115200 8N1 with
// CTS flow control), the run's detection dialogue goes out (protocol/detect_dialogue.h: atz1, then
// ati4 or ati2, then ati3), its replies read line by line as the run's AT exchange reads them, and
// awaited with poll(), never by spinning, so the station can look at many idle ports once a
// second for a small share of a core. The port is closed at the end, with anything still queued
// for it discarded; DTR is left up (no HUPCL) so that a unit is not reset by every probe.
//
// A probe is a small machine driven by the station's loop: its descriptor is polled with the
// rest, Advance() runs when it is readable or its deadline has passed.
#pragma once

#include <string>

#include "cli/station/slot.h"
#include "protocol/detect_dialogue.h"

namespace cli::station {

// How long a reply may take; the device answers within milliseconds.
constexpr auto kProbeReplyWait = std::chrono::milliseconds(500);

struct ProbeResult {
  ProbeAnswer answer;
  std::string ident;  // the answer to ati4 (or ati2)
  std::string info;   // the answer to ati3
};

class PortProbe {
 public:
  PortProbe() = default;
  ~PortProbe();
  PortProbe(const PortProbe&) = delete;
  PortProbe& operator=(const PortProbe&) = delete;

  // Opens `path` and sends the first command. False when the port cannot be opened or
  // configured (missing, busy, no serial port): there is nothing to wait for, and nothing is open.
  bool Start(const std::string& path, ProbeKind kind, Time now);
  // Why the last Start failed, an errno by its meaning (serial/port_posix.h's
  // SerialOpenErrorKind): EACCES (may not open it), EBUSY (held by another program), ENOENT
  // (gone), ENOTTY (not a serial port), any other as it is; 0 after a Start that succeeded.
  int StartError() const { return startError_; }
  bool Active() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  Time Deadline() const { return deadline_; }
  // Takes what has arrived; true once the probe has ended (the port is then closed).
  bool Advance(Time now);
  const ProbeResult& Result() const { return result_; }
  // Closes the port at once.
  void Cancel();

 private:
  bool Failed(int error);
  // Sends the command of `stage`; false when it did not go out whole.
  bool Send(DetectStage stage, Time now);
  // Goes on to `stage`: sends its command, or ends the probe there. True when the probe has ended.
  bool Enter(DetectStage stage, Time now);
  // Handles one reply line; true when the probe has ended.
  bool TakeLine(const std::string& line, Time now);
  void Close();

  int fd_ = -1;
  int startError_ = 0;
  bool pseudoTerminal_ = false;
  ProbeKind kind_ = ProbeKind::kIdentify;
  DetectStage stage_ = DETECT_RESET;
  bool echoSeen_ = false;
  std::string answerLine_;  // the information line of the current query
  std::string pending_;     // bytes not yet taken as a line
  Time deadline_{};
  ProbeResult result_;
};

}  // namespace cli::station
