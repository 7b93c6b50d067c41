// The Q-57TM3 as the host sees it on the serial line: the AT dialogue, download mode with
// S-record intake, the packets, and the faults a test can ask for. No I/O of its own: bytes come
// in with the time they were read, bytes go out with the time they are due, so it runs the same
// behind a pseudo-terminal and in a test with a made-up clock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "digest/evp_sha256.h"
#include "sim/srecord.h"

namespace q57sim {

using Millis = std::int64_t;

// What the device sends at a point of the download. kNone sends nothing.
enum class PacketKind {
  kNone,
  kDataEnd,  // ESC 0x72
  kDone,     // ESC 0x94
  kError,    // ESC 0xC1 with a payload (see the README for its bytes)
  kOther,    // ESC 0x41 and one item: a code the host knows but does not expect
  kUnknown,  // ESC 0x5A: a code the host does not know
  kCut,      // ESC 0xC1 whose payload stops short; the device is mute afterwards
  kHangup,   // the device drops the line (the program closes the port and exits)
};

// Names as given on the command line: none, data-end, done, error, other, unknown, cut, hangup.
std::optional<PacketKind> ParsePacketKind(const std::string& name);
const char* PacketKindName(PacketKind kind);

// What the device does after a line that fails its checks.
enum class BadLinePolicy {
  kReport,  // ESC 0xC1 with the line number and reason code, then go on
  kIgnore,  // record it and go on silently
};

struct Options {
  std::string accessCode;                                 // the 10 characters after "at#dl"
  std::string identAnswer = "Q-VARD Q-57TM3";             // information line for ati4
  std::string shortAnswer = "Q-VARD";                     // information line for ati2
  std::string infoAnswer = "Q57TM3 FW 1.00 SN 57000123";  // information line for ati3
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
};

struct BadLine {
  long number;  // 1-based among the lines received in download mode
  std::string reason;
};

struct CommandRecord {
  std::string text;   // as received, the download command's code masked
  std::string reply;  // "OK", "ERROR", or "" when nothing was sent
};

// Times are the device's own clock readings; -1 when the event has not happened.
struct Timeline {
  Millis firstCommand = -1;
  Millis downloadModeOk = -1;
  Millis firstLine = -1;
  Millis lastLine = -1;
  Millis dataEndSent = -1;
  Millis doneSent = -1;
  Millis ackReceived = -1;
};

// Output item: a byte, or the hang-up.
struct OutItem {
  Millis due;
  int byte;  // 0..255, or kHangupItem
};
constexpr int kHangupItem = -1;

class Device {
 public:
  explicit Device(Options options);

  // Bytes from the host, read at `now`. Bytes that arrive while the device takes none (a stall)
  // are held and taken once it takes bytes again.
  void Receive(const std::uint8_t* data, std::size_t size, Millis now);
  // False while a stall lasts: the program then reads nothing from the line.
  bool TakesInput(Millis now) const { return !stallEndsAt_ || now >= *stallEndsAt_; }
  // Runs what falls due by `now` (the completion packet).
  void Advance(Millis now);
  // The host closed the port: a partial command or line is dropped and the device leaves
  // download mode, as a modem does when DTR drops.
  void HostClosed(Millis now);

  // Output due by `now`, in order; a hang-up item ends the list.
  std::vector<OutItem> TakeDue(Millis now);
  // Earliest time something is due (output or a timer); nullopt when idle.
  std::optional<Millis> NextWake() const;
  bool OutputPending() const { return !out_.empty(); }

  // Number of ESC 0x91 acknowledgments taken (each one is a completion).
  int Completions() const { return completions_; }
  bool InDownloadMode() const { return mode_ != Mode::kCommand; }
  bool EverInDownloadMode() const { return everDownload_; }

  const std::vector<CommandRecord>& Commands() const { return commands_; }
  const std::vector<BadLine>& BadLines() const { return badLines_; }
  long LinesReceived() const { return linesReceived_; }
  long GoodLines() const { return goodLines_; }
  const MemoryImage& Image() const { return image_; }
  const Timeline& Times() const { return times_; }

  // The report as JSON (see the README for its fields).
  std::string ReportJson() const;

  // "at#dl" and asterisks for a download command; other commands unchanged.
  static std::string MaskCommand(const std::string& command);

 private:
  enum class Mode { kCommand, kDownload, kCompleting, kAwaitAck };

  void Take(const std::uint8_t* data, std::size_t size, Millis now);
  void Emit(const std::string& bytes, Millis now, Millis delay);
  void EmitHangup(Millis now);
  // Sends a packet; `line` is the record number an error packet carries.
  void SendPacket(PacketKind kind, Millis now, std::uint8_t reason, long line);
  void StartDownload();
  void CommandByte(std::uint8_t byte, Millis now);
  void RunCommand(Millis now);
  void DownloadByte(std::uint8_t byte, Millis now);
  void HostPacket(std::uint8_t code, Millis now);
  void LineComplete(Millis now);
  void EnterCompletion(Millis now);
  bool Listed(const std::vector<std::string>& list, const std::string& command) const;

  Options options_;
  Mode mode_ = Mode::kCommand;
  bool everDownload_ = false;

  std::string command_;
  bool lastWasCr_ = false;
  bool commandOverflow_ = false;

  std::string line_;
  bool lineOverflow_ = false;
  bool escPending_ = false;
  bool endRecordSeen_ = false;
  bool dataEndSent_ = false;
  std::optional<Millis> completionAt_;
  std::optional<Millis> stallEndsAt_;
  std::vector<std::uint8_t> held_;  // read before a stall began, taken after it

  std::deque<OutItem> out_;
  Millis lastDue_ = -1;

  // Report.
  std::vector<CommandRecord> commands_;
  std::vector<BadLine> badLines_;
  std::vector<std::string> hostPackets_;  // unexpected ESC sequences from the host
  long linesReceived_ = 0;
  long goodLines_ = 0;
  std::uint64_t downloadBytes_ = 0;  // bytes taken in download mode (lines and ESC pairs)
  std::uint64_t bytesIn_ = 0;
  std::uint64_t bytesOut_ = 0;
  long dataRecords_ = 0;
  std::size_t overlapBytes_ = 0;
  std::string headerText_;
  std::optional<std::uint32_t> startAddress_;
  digest::Sha256 recordsHash_;  // the good lines, CR LF included
  MemoryImage image_;
  Timeline times_;
  int completions_ = 0;
  int downloadSessions_ = 0;
  int hostCloses_ = 0;
  bool mute_ = false;         // after a cut packet: nothing more this session
  bool awaitingAck_ = false;  // ESC 0x94 sent, ESC 0x91 not yet taken
  bool hungUp_ = false;       // the line is dropped: nothing more is taken or sent
  std::vector<std::string> packetsSent_;
};

}  // namespace q57sim
