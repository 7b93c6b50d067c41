/*
 * Simulates the unit at the far end of the line: it answers text commands, takes a download of
 * S-records and sends packets back, with faults injected by the options. Receive first lets
 * Advance run what is due, then passes each byte to the command or the download parser by the
 * session's mode. Answers are queued in out_ with a delay, and NextWake tells the caller when
 * something is next due. Time comes only from the caller's `now`. A power switch or a host close
 * replaces session_ whole, while run_ and download_ keep the record.
 */
#include "sim/device.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/string_table.h"
#include "protocol/device_contract.h"

namespace q57sim {
namespace {

constexpr std::size_t kMaxCommandBytes = 256;
constexpr char kDownloadPrefix[] = "at#dl";

std::string Hex2(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

}  // namespace

std::string TableText(int stringId) {
  char text[TEXT_CAPACITY];
  LoadText(stringId, text, TEXT_CAPACITY);
  return text;
}

// Empty when the stage has no step or its reply is not compared with a fixed text.
std::string ExpectedAnswer(DetectStage stage) {
  const DetectDialogueStep* step = DetectStepOf(stage);
  return step != nullptr && step->reply == REPLY_INFO_EQUAL ? TableText(step->expectedId)
                                                            : std::string();
}

const DetectDialogueStep* DialogueStepOf(const std::string& command) {
  for (const DetectDialogueStep& step : DETECT_DIALOGUE) {
    if (command == TableText(step.commandId)) return &step;
  }
  return nullptr;
}

// Null unless the command is a query of the dialogue; RunCommand relies on this when it
// dereferences the result.
const std::string* InfoAnswerOf(const Options& options, const std::string& command) {
  const DetectDialogueStep* step = DialogueStepOf(command);
  if (step == nullptr || !IsDetectQuery(*step)) return nullptr;
  switch (step->stage) {
    case DETECT_IDENTIFY:
      return &options.identAnswer;
    case DETECT_IDENTIFY_SHORT:
      return &options.shortAnswer;
    default:
      return &options.infoAnswer;
  }
}

// Casting const away is allowed because the string belongs to the `options` that came in
// non-const.
std::string* InfoAnswerOf(Options& options, const std::string& command) {
  return const_cast<std::string*>(InfoAnswerOf(static_cast<const Options&>(options), command));
}

// The other initialisers read options_, not the moved-from parameter, so options_ has to be
// declared before power_ and out_.
Device::Device(Options options, Millis start)
    : options_(std::move(options)),
      power_(options_.powerOnAfterMs <= 0),
      out_(options_.byteDelayMs) {
  run_.start = start;
  run_.power.push_back({start, power_.On(), "start"});
  if (!power_.On()) power_.Arm(true, start + options_.powerOnAfterMs, "power-on-after");
}

// Hides the access code in the record: "AT#DL1234" becomes "AT#DL****". Case is ignored here
// though RunCommand accepts only the lower-case prefix, so a mistyped command does not reveal the
// code either. A command shorter than the prefix returns before the size subtraction could wrap.
std::string Device::MaskCommand(const std::string& command) {
  std::string lower = command.substr(0, 5);
  for (char& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (lower != kDownloadPrefix) return command;
  return command.substr(0, 5) + std::string(command.size() - 5, '*');
}

bool Device::Listed(const std::vector<std::string>& list, const std::string& command) const {
  return std::find(list.begin(), list.end(), command) != list.end();
}

// bytesOut counts bytes when they are queued, not when they are delivered; dropped output is not
// counted.
void Device::Emit(const std::string& bytes, Millis now, Millis delay) {
  if (options_.silent || session_.mute || out_.HungUp() || bytes.empty()) return;
  out_.Push(bytes, now, delay);
  run_.bytesOut += bytes.size();
}

void Device::Receive(const std::uint8_t* data, std::size_t size, Millis now) {
  // A power switch that is already due must take effect first, since it decides whether these
  // bytes are received or lost.
  Advance(now);
  run_.bytesIn += size;
  if (!power_.On()) {
    run_.bytesWhileOff += size;
    return;
  }
  Take(data, size, now);
}

void Device::Take(const std::uint8_t* data, std::size_t size, Millis now) {
  for (std::size_t i = 0; i < size && !out_.HungUp(); ++i) {
    // Asked again for every byte, because the byte before may have ended a line that starts a
    // stall. The rest is held in order until the stall ends.
    if (!TakesInput(now)) {
      session_.held.insert(session_.held.end(), data + i, data + size);
      return;
    }
    if (session_.mode == Mode::kCommand) {
      CommandByte(data[i], now);
    } else {
      DownloadByte(data[i], now);
    }
  }
}

void Device::Advance(Millis now) {
  // Power comes first: a switch replaces session_ and so cancels a completion or stall that was
  // due at the same time.
  if (auto event = power_.TakeDue(now)) PowerSwitched(std::move(*event));
  if (session_.completionAt && now >= *session_.completionAt) {
    // The packet is timed from its due moment, so a late call to Advance does not shift it.
    const Millis at = *session_.completionAt;
    session_.completionAt.reset();
    SendPacket(options_.completionPacket, at, kInjectedErrorReason, download_.linesReceived);
  }
  if (session_.stallEndsAt && now >= *session_.stallEndsAt) {
    session_.stallEndsAt.reset();
    std::vector<std::uint8_t> held;
    // The held bytes are swapped out because Take may start another stall and append to
    // session_.held while it is still reading them.
    held.swap(session_.held);
    Take(held.data(), held.size(), now);
  }
}

// Power timers live in power_, so a pending switch outlasts the host's close.
void Device::HostClosed(Millis /*now*/) {
  ++run_.hostCloses;
  session_ = Session{};
  // Bytes for a host that has gone would reach the next one out of turn; a line drops them.
  out_.Drop();
}

void Device::SwitchPower(bool on, Millis now, const std::string& cause) {
  // A timed switch that fell due earlier is recorded before this one.
  Advance(now);
  if (auto event = power_.Set(on, now, cause)) PowerSwitched(std::move(*event));
}

void Device::PowerSwitched(PowerEvent event) {
  // Whatever the unit was doing is gone, and a unit that comes on starts afresh.
  session_ = Session{};
  out_.Drop();
  run_.power.push_back(std::move(event));
}

// The earliest of the next output byte and the three timers, or nothing when none is pending: 120,
// 80 and an unset timer give 80.
std::optional<Millis> Device::NextWake() const {
  std::optional<Millis> wake = out_.NextDue();
  for (const auto& timer : {session_.completionAt, session_.stallEndsAt, power_.NextSwitch()}) {
    if (timer && (!wake || *timer < *wake)) wake = timer;
  }
  return wake;
}

void Device::CommandByte(std::uint8_t byte, Millis now) {
  CommandIntake& command = session_.command;
  if (byte == '\r') {
    command.lastWasCr = true;
    RunCommand(now);
    return;
  }
  // CR LF ends one command, not two; an LF that does not follow a CR becomes part of the command
  // text.
  if (byte == '\n' && command.lastWasCr) {
    command.lastWasCr = false;
    return;
  }
  command.lastWasCr = false;
  if (run_.firstCommand < 0) run_.firstCommand = now;
  if (command.text.size() < kMaxCommandBytes) {
    command.text += static_cast<char>(byte);
  } else {
    command.overflow = true;
  }
}

void Device::RunCommand(Millis now) {
  // Text and overflow flag are emptied here, before StartDownload copies the command intake into
  // the new session.
  const std::string command = std::exchange(session_.command.text, {});
  const bool overflow = std::exchange(session_.command.overflow, false);
  // An empty command line is ignored, as a modem does.
  if (command.empty() && !overflow) return;

  if (options_.echo) Emit(command + "\r", now, options_.replyDelayMs);

  // The key "dl" lets errorTo name the download command without its access code.
  const bool isDownload = command.rfind(kDownloadPrefix, 0) == 0;
  const std::string key = isDownload ? "dl" : command;
  std::string reply = "ERROR";
  std::string info;
  bool infoLine = false;
  bool enterDownload = false;
  const DetectDialogueStep* step = DialogueStepOf(command);
  // Overflow is tested first, so a command cut at the limit cannot pass for a valid one. An entry
  // in errorTo also suppresses the information line.
  if (overflow || Listed(options_.errorTo, key)) {
    reply = "ERROR";
  } else if (step != nullptr) {
    // Every command of the dialogue is taken; a query also gives its information line.
    reply = "OK";
    if (IsDetectQuery(*step)) {
      infoLine = !Listed(options_.noInfo, command);
      info = *InfoAnswerOf(options_, command);
    }
  } else if (isDownload && command.substr(5) == options_.accessCode) {
    reply = "OK";
    enterDownload = true;
  }
  // An empty answer still sends its blank line; only noInfo leaves the line out.
  if (infoLine) Emit("\r\n" + info + "\r\n", now, options_.replyDelayMs);
  Emit("\r\n" + reply + "\r\n", now, options_.replyDelayMs);
  run_.commands.push_back({MaskCommand(overflow ? command + "..." : command),
                           (options_.silent) ? std::string() : reply});
  if (enterDownload) StartDownload(now);
}

void Device::StartDownload(Millis now) {
  // Nothing of an earlier download carries over. The command intake stays as the download
  // command left it, as it always did: an LF as the first byte after the acknowledgment is taken
  // as the end of that command's CR.
  Session session;
  session.mode = Mode::kDownload;
  session.command = session_.command;
  session_ = std::move(session);
  // download_ describes the latest download alone; run_ counts how many there were.
  DownloadRecord download;
  download.times.modeOk = now;
  download_ = std::move(download);
  ++run_.downloadSessions;
}

void Device::DownloadByte(std::uint8_t byte, Millis now) {
  ++download_.bytes;
  // The byte after ESC is taken as a packet code whatever its value, even LF or a second ESC. A
  // packet in the middle of a line leaves the collected part of that line as it was.
  if (session_.escPending) {
    session_.escPending = false;
    HostPacket(byte, now);
    return;
  }
  if (byte == ESC) {
    session_.escPending = true;
    return;
  }
  if (download_.times.firstLine < 0) download_.times.firstLine = now;
  // Excess bytes are dropped, but the LF still ends the line, so the next record starts in step.
  if (session_.line.size() <= kMaxSrecLineBytes) {
    session_.line += static_cast<char>(byte);
  } else {
    session_.lineOverflow = true;
  }
  if (byte == '\n') LineComplete(now);
}

// An acknowledgment counts only while one is awaited; any other code is just noted with the number
// of lines received so far.
void Device::HostPacket(std::uint8_t code, Millis now) {
  if (code == PKT_DONE_ACK && session_.awaitingAck) {
    ++run_.completions;
    download_.times.ackReceived = now;
    session_.awaitingAck = false;
    // A done packet injected after a record can be acknowledged while a completion is still timed;
    // without the reset another packet would go out in command mode.
    session_.completionAt.reset();
    session_.mode = Mode::kCommand;
    if (options_.powerOffAfterCompletionMs) {
      power_.Arm(false, now + *options_.powerOffAfterCompletionMs, "power-off-after-completion");
    }
    return;
  }
  std::string what = "ESC " + Hex2(code);
  if (code == PKT_DONE_ACK) what += " before ESC 0x94";
  download_.hostPackets.push_back(what + " after line " + std::to_string(download_.linesReceived));
}

// Checks run from length and the line's own form to its place in the download, and the first fault
// found is the one reported. Only a good line changes the image, the hash or the record counts.
void Device::LineComplete(Millis now) {
  const long number = ++download_.linesReceived;
  download_.times.lastLine = now;
  SrecCheck check;
  if (session_.lineOverflow) {
    check.fault = SREC_TOO_LONG;
    check.reason = "line too long";
  } else {
    check = CheckSrecLine(session_.line);
  }
  if (check.ok && session_.endRecordSeen) {
    check.ok = false;
    check.fault = SREC_AFTER_END;
    check.reason = "line after the termination record";
  }
  if (check.ok && (check.line.type == 5 || check.line.type == 6)) {
    // S5 and S6 records carry the count of data records in a 16-bit or 24-bit address field, so
    // the count is compared modulo that width: after 65537 data records an S5 must say 1. Rejected
    // data records are not counted, so they make this check fail too.
    const std::uint32_t modulus = check.line.type == 5 ? 0x10000u : 0x1000000u;
    if (check.line.address != static_cast<std::uint32_t>(download_.dataRecords) % modulus) {
      check.ok = false;
      check.fault = SREC_RECORD_COUNT;
      check.reason = "record count " + std::to_string(check.line.address) + " but " +
                     std::to_string(download_.dataRecords) + " data records received";
    }
  }

  if (check.ok) {
    ++download_.goodLines;
    download_.recordsHash.Update(session_.line);
    const SrecLine& record = check.line;
    if (record.type == 0) {
      download_.header.assign(record.data.begin(), record.data.end());
    } else if (IsDataRecord(record.type)) {
      ++download_.dataRecords;
      download_.overlapBytes +=
          download_.image.Write(record.address, record.data.data(), record.data.size());
    } else if (IsEndRecord(record.type)) {
      session_.endRecordSeen = true;
      download_.startAddress = record.address;
    }
  } else {
    download_.badLines.push_back({number, check.reason});
    if (options_.badLine == BadLinePolicy::kReport) {
      SendPacket(PacketKind::kError, now, static_cast<std::uint8_t>(check.fault), number);
    }
  }
  session_.line.clear();
  session_.lineOverflow = false;

  // The stall holds back input from the next byte on; the packets sent below still go out.
  if (number == options_.stallAfterLine && options_.stallMs > 0)
    session_.stallEndsAt = now + options_.stallMs;
  auto injected = options_.afterRecord.find(number);
  // Runs before the normal end packet and can replace it: an injected kDataEnd sets dataEndSent,
  // and an injected kCut mutes what follows.
  if (injected != options_.afterRecord.end()) {
    SendPacket(injected->second, now, kInjectedErrorReason, number);
  }
  if (check.ok && IsEndRecord(check.line.type) && !session_.dataEndSent) {
    SendPacket(options_.endPacket, now, kInjectedErrorReason, number);
  }
}

void Device::EnterCompletion(Millis now) {
  session_.mode = Mode::kCompleting;
  // The delay counts from when the last queued byte is due: now 1000, last due 1040 and a delay of
  // 200 give 1240.
  session_.completionAt = std::max(now, out_.LastDue()) + options_.completionDelayMs;
}

// Records every packet except kNone, also one held back by silence. A kDataEnd that is not sent
// starts no completion.
void Device::SendPacket(PacketKind kind, Millis now, std::uint8_t reason, long line) {
  if (kind == PacketKind::kNone) return;
  if (session_.mute || options_.silent) {
    download_.packetsSent.push_back(std::string(PacketKindName(kind)) + " (not sent)");
    return;
  }
  download_.packetsSent.push_back(PacketKindName(kind));
  if (kind == PacketKind::kHangup) {
    out_.PushHangup(now, options_.packetDelayMs);
    return;
  }
  Emit(EncodePacket(kind, reason, line, options_.noiseBytes), now, options_.packetDelayMs);
  // Set after Emit, which would otherwise drop the cut packet itself. The mute lasts until
  // session_ is replaced.
  if (kind == PacketKind::kCut) session_.mute = true;
  // A repeated kDataEnd is sent but does not restart the completion delay. Emit has to come first
  // so that LastDue includes this packet.
  if (kind == PacketKind::kDataEnd && !session_.dataEndSent) {
    session_.dataEndSent = true;
    download_.times.dataEndSent = out_.LastDue();
    EnterCompletion(now);
  }
  if (kind == PacketKind::kDone) {
    if (download_.times.doneSent < 0) download_.times.doneSent = out_.LastDue();
    // Bytes still go to DownloadByte in this mode, which is how the acknowledgment reaches
    // HostPacket.
    session_.mode = Mode::kAwaitAck;
    session_.awaitingAck = true;
  }
}

}  // namespace q57sim
