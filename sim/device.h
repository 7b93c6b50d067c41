// The Q-57TM3 as the host sees it on the serial line: the AT dialogue, download mode with
// S-record intake, the packets, the power, and the faults a test can ask for. No I/O of its own:
// bytes come in with the time they were read, bytes go out with the time they are due, so it runs
// the same behind a pseudo-terminal and in a test with a made-up clock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/detect_dialogue.h"
#include "sim/output_queue.h"
#include "sim/packet.h"
#include "sim/power.h"
#include "sim/report.h"
#include "sim/session.h"
#include "sim/srecord.h"

namespace q57sim {

// What the device does after a line that fails its checks.
enum class BadLinePolicy {
  kReport,  // ESC 0xC1 with the line number and reason code, then go on
  kIgnore,  // record it and go on silently
};

// A text of the string table (common/string_table.h).
std::string TableText(int stringId);
// The text the detection dialogue expects as the answer of `stage` (empty when it expects none).
std::string ExpectedAnswer(DetectStage stage);

struct Options {
  std::string accessCode;  // the 10 characters after "at#dl"
  // Information lines of the dialogue's queries: by default the ones it expects.
  std::string identAnswer = ExpectedAnswer(DETECT_IDENTIFY);        // ati4
  std::string shortAnswer = ExpectedAnswer(DETECT_IDENTIFY_SHORT);  // ati2
  std::string infoAnswer = "Q57TM3 FW 1.00 SN 57000123";            // ati3
  std::vector<std::string> noInfo;   // queries answered "OK" with no information line
  std::vector<std::string> errorTo;  // commands answered "ERROR" ("dl": download command)
  bool silent = false;               // sends nothing at all
  bool echo = true;
  Millis replyDelayMs = 0;                          // before the first byte of every AT reply
  Millis packetDelayMs = 0;                         // before the first byte of every packet
  Millis byteDelayMs = 0;                           // between two bytes sent
  int noiseBytes = 0;                               // bytes of noise before every packet
  Millis completionDelayMs = 1500;                  // from ESC 0x72 to the completion packet
  std::map<long, PacketKind> afterRecord;           // record number (1-based) -> packet after it
  PacketKind endPacket = PacketKind::kDataEnd;      // after the termination record
  PacketKind completionPacket = PacketKind::kDone;  // after the completion delay
  BadLinePolicy badLine = BadLinePolicy::kReport;
  // After download line `stallAfterLine` (1-based; 0 = never) the device takes no bytes for
  // `stallMs`: the host's writes back up in the line as they would behind a busy device.
  long stallAfterLine = 0;
  Millis stallMs = 40000;
  // The unit is off until this long after the start (0: on from the start).
  Millis powerOnAfterMs = 0;
  // When given, the unit switches off this long after each acknowledged completion.
  std::optional<Millis> powerOffAfterCompletionMs;
};

// The stage of the detection dialogue whose command is `command`; nullptr for any other command.
const DetectDialogueStep* DialogueStepOf(const std::string& command);
// The information line the device gives to `command`, a query of the dialogue; nullptr when it is
// none.
std::string* InfoAnswerOf(Options& options, const std::string& command);
const std::string* InfoAnswerOf(const Options& options, const std::string& command);

class Device {
 public:
  // `start` is the clock reading when the device is set up: the power-on delay counts from it.
  explicit Device(Options options, Millis start = 0);

  // Bytes from the host, read at `now`. Bytes that arrive while the device takes none (a stall)
  // are held and taken once it takes bytes again. While the power is off they are dropped.
  void Receive(const std::uint8_t* data, std::size_t size, Millis now);
  // False while a stall lasts: the program then reads nothing from the line.
  bool TakesInput(Millis now) const {
    return !session_.stallEndsAt || now >= *session_.stallEndsAt;
  }
  // Runs what falls due by `now` (a timed power switching, the completion packet, a stall's end).
  void Advance(Millis now);
  // The host closed the port: a partial command or line is dropped and the device leaves
  // download mode, as a modem does when DTR drops.
  void HostClosed(Millis now);
  // Switches the power by hand; `cause` goes into the report. Switching off drops the session
  // and the bytes not yet sent, as losing power does; a timed switching still armed is dropped.
  void SwitchPower(bool on, Millis now, const std::string& cause);

  // Output due by `now`, in order; a hang-up item ends the list.
  std::vector<OutItem> TakeDue(Millis now) { return out_.TakeDue(now); }
  // Earliest time something is due (output or a timer); nullopt when idle.
  std::optional<Millis> NextWake() const;
  bool OutputPending() const { return out_.Pending(); }

  // Number of ESC 0x91 acknowledgments taken (each one is a completion).
  int Completions() const { return run_.completions; }
  bool InDownloadMode() const { return session_.mode != Mode::kCommand; }
  bool EverInDownloadMode() const { return run_.downloadSessions > 0; }
  bool PoweredOn() const { return power_.On(); }
  // The power at the start, then each switching.
  const std::vector<PowerEvent>& PowerEvents() const { return run_.power; }

  const std::vector<CommandRecord>& Commands() const { return run_.commands; }
  const std::vector<BadLine>& BadLines() const { return download_.badLines; }
  long LinesReceived() const { return download_.linesReceived; }
  long GoodLines() const { return download_.goodLines; }
  const MemoryImage& Image() const { return download_.image; }

  // The report as JSON (see the README for its fields).
  std::string ReportJson() const { return q57sim::ReportJson(run_, download_); }

  // "at#dl" and asterisks for a download command; other commands unchanged.
  static std::string MaskCommand(const std::string& command);

 private:
  void Take(const std::uint8_t* data, std::size_t size, Millis now);
  void PowerSwitched(PowerEvent event);
  void Emit(const std::string& bytes, Millis now, Millis delay);
  // Sends a packet; `line` is the record number an error packet carries.
  void SendPacket(PacketKind kind, Millis now, std::uint8_t reason, long line);
  void StartDownload(Millis now);
  void CommandByte(std::uint8_t byte, Millis now);
  void RunCommand(Millis now);
  void DownloadByte(std::uint8_t byte, Millis now);
  void HostPacket(std::uint8_t code, Millis now);
  void LineComplete(Millis now);
  void EnterCompletion(Millis now);
  bool Listed(const std::vector<std::string>& list, const std::string& command) const;

  Options options_;
  PowerSwitch power_;
  OutputQueue out_;
  Session session_;
  DownloadRecord download_;
  RunRecord run_;
};

}  // namespace q57sim
