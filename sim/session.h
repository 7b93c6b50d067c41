// What the device holds for the host while a session lasts: the command or line being received,
// the mode, the timers. A session ends when the host closes the port (as a modem drops everything
// when DTR drops) and when the power goes; an accepted download command starts a fresh one in
// download mode. Each of these assigns a fresh Session: no field is reset on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/output_queue.h"

namespace q57sim {

enum class Mode { kCommand, kDownload, kCompleting, kAwaitAck };

// The command line being received.
struct CommandIntake {
  std::string text;
  bool overflow = false;   // longer than a command may be
  bool lastWasCr = false;  // an LF right after it is ignored
};

struct Session {
  Mode mode = Mode::kCommand;
  CommandIntake command;

  // The download line being received.
  std::string line;
  bool lineOverflow = false;
  bool escPending = false;  // ESC taken, its code not yet

  bool endRecordSeen = false;
  bool dataEndSent = false;
  bool awaitingAck = false;  // ESC 0x94 sent, ESC 0x91 not yet taken
  bool mute = false;         // after a cut packet: nothing more is sent
  std::optional<Millis> completionAt;
  std::optional<Millis> stallEndsAt;
  std::vector<std::uint8_t> held;  // read before a stall began, taken after it
};

}  // namespace q57sim
