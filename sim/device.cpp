#include "sim/device.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "protocol/device_contract.h"

namespace q57sim {
namespace {

constexpr std::size_t kMaxCommandBytes = 256;
constexpr std::size_t kMaxListedBadLines = 1000;
constexpr std::uint8_t kInjectedErrorReason = 0x10;
constexpr std::uint8_t kOtherCode = 0x41;
constexpr std::uint8_t kUnknownCode = 0x5A;
constexpr char kDownloadPrefix[] = "at#dl";

// Noise sent before packets: text, line ends and the packet codes themselves, never ESC, so a host
// that takes a code without its ESC is caught.
constexpr std::uint8_t kNoise[] = {'\r', '\n', 'N',  'O',          'I',      'S',
                                   'E',  0x00, 0xFF, PKT_DATA_END, PKT_DONE, PKT_ERROR,
                                   'O',  'K',  '\r', '\n',         0xA0,     0x91};

// A payload byte that would read as ESC or as flow control goes as its escape pair.
void AppendItem(std::string& out, std::uint8_t byte) {
  switch (byte) {
    case 0x1B:
      out += static_cast<char>(ESC);
      out += static_cast<char>(ESC_PAIR_ESC);
      break;
    case 0x11:
      out += static_cast<char>(ESC);
      out += static_cast<char>(ESC_PAIR_XON);
      break;
    case 0x13:
      out += static_cast<char>(ESC);
      out += static_cast<char>(ESC_PAIR_XOFF);
      break;
    default:
      out += static_cast<char>(byte);
  }
}

// The report carries received bytes as they came; each byte becomes the code point of the same
// value, so that any byte sequence is valid JSON text and reads back byte for byte.
std::string AsJsonText(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

nlohmann::ordered_json JsonTime(Millis from, Millis to) {
  if (from < 0 || to < 0) return nullptr;
  return to - from;
}

std::string Hex2(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

}  // namespace

std::optional<PacketKind> ParsePacketKind(const std::string& name) {
  static const std::pair<const char*, PacketKind> kNames[] = {
      {"none", PacketKind::kNone},   {"data-end", PacketKind::kDataEnd},
      {"done", PacketKind::kDone},   {"error", PacketKind::kError},
      {"other", PacketKind::kOther}, {"unknown", PacketKind::kUnknown},
      {"cut", PacketKind::kCut},     {"hangup", PacketKind::kHangup},
  };
  for (const auto& [text, kind] : kNames) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

const char* PacketKindName(PacketKind kind) {
  switch (kind) {
    case PacketKind::kNone:
      return "none";
    case PacketKind::kDataEnd:
      return "data-end";
    case PacketKind::kDone:
      return "done";
    case PacketKind::kError:
      return "error";
    case PacketKind::kOther:
      return "other";
    case PacketKind::kUnknown:
      return "unknown";
    case PacketKind::kCut:
      return "cut";
    case PacketKind::kHangup:
      return "hangup";
  }
  return "?";
}

Device::Device(Options options) : options_(std::move(options)) {}

std::string Device::MaskCommand(const std::string& command) {
  std::string lower = command.substr(0, 5);
  for (char& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (lower != kDownloadPrefix) return command;
  return command.substr(0, 5) + std::string(command.size() - 5, '*');
}

bool Device::Listed(const std::vector<std::string>& list, const std::string& command) const {
  return std::find(list.begin(), list.end(), command) != list.end();
}

void Device::Emit(const std::string& bytes, Millis now, Millis delay) {
  if (options_.silent || mute_ || hungUp_ || bytes.empty()) return;
  Millis due = std::max(now + delay, lastDue_ + options_.byteDelayMs);
  for (unsigned char c : bytes) {
    out_.push_back({due, c});
    lastDue_ = due;
    due += options_.byteDelayMs;
  }
  bytesOut_ += bytes.size();
}

void Device::EmitHangup(Millis now) {
  if (hungUp_) return;
  Millis due = std::max(now + options_.packetDelayMs, lastDue_);
  out_.push_back({due, kHangupItem});
  lastDue_ = due;
  hungUp_ = true;
}

void Device::Receive(const std::uint8_t* data, std::size_t size, Millis now) {
  Advance(now);
  bytesIn_ += size;
  Take(data, size, now);
}

void Device::Take(const std::uint8_t* data, std::size_t size, Millis now) {
  for (std::size_t i = 0; i < size && !hungUp_; ++i) {
    if (!TakesInput(now)) {
      held_.insert(held_.end(), data + i, data + size);
      return;
    }
    if (mode_ == Mode::kCommand) {
      CommandByte(data[i], now);
    } else {
      DownloadByte(data[i], now);
    }
  }
}

void Device::Advance(Millis now) {
  if (completionAt_ && now >= *completionAt_) {
    const Millis at = *completionAt_;
    completionAt_.reset();
    SendPacket(options_.completionPacket, at, kInjectedErrorReason, linesReceived_);
  }
  if (stallEndsAt_ && now >= *stallEndsAt_) {
    stallEndsAt_.reset();
    std::vector<std::uint8_t> held;
    held.swap(held_);
    Take(held.data(), held.size(), now);
  }
}

void Device::HostClosed(Millis /*now*/) {
  ++hostCloses_;
  command_.clear();
  commandOverflow_ = false;
  lastWasCr_ = false;
  line_.clear();
  lineOverflow_ = false;
  escPending_ = false;
  completionAt_.reset();
  mode_ = Mode::kCommand;
  mute_ = false;
  awaitingAck_ = false;
  stallEndsAt_.reset();
  held_.clear();
  // Bytes for a host that has gone would reach the next one out of turn; a line drops them.
  out_.clear();
}

std::vector<OutItem> Device::TakeDue(Millis now) {
  std::vector<OutItem> due;
  while (!out_.empty() && out_.front().due <= now) {
    due.push_back(out_.front());
    out_.pop_front();
    if (due.back().byte == kHangupItem) break;
  }
  return due;
}

std::optional<Millis> Device::NextWake() const {
  std::optional<Millis> wake;
  if (!out_.empty()) wake = out_.front().due;
  if (completionAt_ && (!wake || *completionAt_ < *wake)) wake = completionAt_;
  if (stallEndsAt_ && (!wake || *stallEndsAt_ < *wake)) wake = stallEndsAt_;
  return wake;
}

void Device::CommandByte(std::uint8_t byte, Millis now) {
  if (byte == '\r') {
    lastWasCr_ = true;
    RunCommand(now);
    return;
  }
  if (byte == '\n' && lastWasCr_) {
    lastWasCr_ = false;
    return;
  }
  lastWasCr_ = false;
  if (times_.firstCommand < 0) times_.firstCommand = now;
  if (command_.size() < kMaxCommandBytes) {
    command_ += static_cast<char>(byte);
  } else {
    commandOverflow_ = true;
  }
}

void Device::RunCommand(Millis now) {
  const std::string command = command_;
  const bool overflow = commandOverflow_;
  command_.clear();
  commandOverflow_ = false;
  // An empty command line is ignored, as a modem does.
  if (command.empty() && !overflow) return;

  if (options_.echo) Emit(command + "\r", now, options_.replyDelayMs);

  const bool isDownload = command.rfind(kDownloadPrefix, 0) == 0;
  const std::string key = isDownload ? "dl" : command;
  std::string reply = "ERROR";
  std::string info;
  bool infoLine = false;
  bool enterDownload = false;
  if (overflow || Listed(options_.errorTo, key)) {
    reply = "ERROR";
  } else if (command == "atz1") {
    reply = "OK";
  } else if (command == "ati4" || command == "ati2" || command == "ati3") {
    reply = "OK";
    infoLine = !Listed(options_.noInfo, command);
    info = command == "ati4"   ? options_.identAnswer
           : command == "ati2" ? options_.shortAnswer
                               : options_.infoAnswer;
  } else if (isDownload && command.substr(5) == options_.accessCode) {
    reply = "OK";
    enterDownload = true;
  }
  if (infoLine) Emit("\r\n" + info + "\r\n", now, options_.replyDelayMs);
  Emit("\r\n" + reply + "\r\n", now, options_.replyDelayMs);
  commands_.push_back({MaskCommand(overflow ? command + "..." : command),
                       (options_.silent) ? std::string() : reply});
  if (enterDownload) {
    times_.downloadModeOk = now;
    StartDownload();
  }
}

void Device::StartDownload() {
  mode_ = Mode::kDownload;
  everDownload_ = true;
  ++downloadSessions_;
  line_.clear();
  lineOverflow_ = false;
  escPending_ = false;
  endRecordSeen_ = false;
  dataEndSent_ = false;
  completionAt_.reset();
  awaitingAck_ = false;
  mute_ = false;
  badLines_.clear();
  hostPackets_.clear();
  packetsSent_.clear();
  linesReceived_ = 0;
  goodLines_ = 0;
  downloadBytes_ = 0;
  dataRecords_ = 0;
  overlapBytes_ = 0;
  headerText_.clear();
  startAddress_.reset();
  recordsHash_ = digest::Sha256();
  image_ = MemoryImage();
  const Millis downloadOk = times_.downloadModeOk;
  const Millis firstCommand = times_.firstCommand;
  times_ = Timeline();
  times_.firstCommand = firstCommand;
  times_.downloadModeOk = downloadOk;
}

void Device::DownloadByte(std::uint8_t byte, Millis now) {
  ++downloadBytes_;
  if (escPending_) {
    escPending_ = false;
    HostPacket(byte, now);
    return;
  }
  if (byte == ESC) {
    escPending_ = true;
    return;
  }
  if (times_.firstLine < 0) times_.firstLine = now;
  if (line_.size() <= kMaxSrecLineBytes) {
    line_ += static_cast<char>(byte);
  } else {
    lineOverflow_ = true;
  }
  if (byte == '\n') LineComplete(now);
}

void Device::HostPacket(std::uint8_t code, Millis now) {
  if (code == PKT_DONE_ACK && awaitingAck_) {
    ++completions_;
    times_.ackReceived = now;
    awaitingAck_ = false;
    completionAt_.reset();
    mode_ = Mode::kCommand;
    return;
  }
  std::string what = "ESC " + Hex2(code);
  if (code == PKT_DONE_ACK) what += " before ESC 0x94";
  hostPackets_.push_back(what + " after line " + std::to_string(linesReceived_));
}

void Device::LineComplete(Millis now) {
  const long number = ++linesReceived_;
  times_.lastLine = now;
  SrecCheck check;
  if (lineOverflow_) {
    check.fault = SREC_TOO_LONG;
    check.reason = "line too long";
  } else {
    check = CheckSrecLine(line_);
  }
  if (check.ok && endRecordSeen_) {
    check.ok = false;
    check.fault = SREC_AFTER_END;
    check.reason = "line after the termination record";
  }
  if (check.ok && (check.line.type == 5 || check.line.type == 6)) {
    const std::uint32_t modulus = check.line.type == 5 ? 0x10000u : 0x1000000u;
    if (check.line.address != static_cast<std::uint32_t>(dataRecords_) % modulus) {
      check.ok = false;
      check.fault = SREC_RECORD_COUNT;
      check.reason = "record count " + std::to_string(check.line.address) + " but " +
                     std::to_string(dataRecords_) + " data records received";
    }
  }

  if (check.ok) {
    ++goodLines_;
    recordsHash_.Update(line_);
    const SrecLine& record = check.line;
    if (record.type == 0) {
      headerText_.assign(record.data.begin(), record.data.end());
    } else if (IsDataRecord(record.type)) {
      ++dataRecords_;
      overlapBytes_ += image_.Write(record.address, record.data.data(), record.data.size());
    } else if (IsEndRecord(record.type)) {
      endRecordSeen_ = true;
      startAddress_ = record.address;
    }
  } else {
    badLines_.push_back({number, check.reason});
    if (options_.badLine == BadLinePolicy::kReport) {
      SendPacket(PacketKind::kError, now, static_cast<std::uint8_t>(check.fault), number);
    }
  }
  line_.clear();
  lineOverflow_ = false;

  if (number == options_.stallAfterLine && options_.stallMs > 0)
    stallEndsAt_ = now + options_.stallMs;
  auto injected = options_.afterRecord.find(number);
  if (injected != options_.afterRecord.end()) {
    SendPacket(injected->second, now, kInjectedErrorReason, number);
  }
  if (check.ok && IsEndRecord(check.line.type) && !dataEndSent_) {
    SendPacket(options_.endPacket, now, kInjectedErrorReason, number);
  }
}

void Device::EnterCompletion(Millis now) {
  mode_ = Mode::kCompleting;
  completionAt_ = std::max(now, lastDue_) + options_.completionDelayMs;
}

void Device::SendPacket(PacketKind kind, Millis now, std::uint8_t reason, long line) {
  if (kind == PacketKind::kNone) return;
  if (mute_ || options_.silent) {
    packetsSent_.push_back(std::string(PacketKindName(kind)) + " (not sent)");
    return;
  }
  packetsSent_.push_back(PacketKindName(kind));
  if (kind == PacketKind::kHangup) {
    EmitHangup(now);
    return;
  }
  std::string bytes;
  for (int i = 0; i < options_.noiseBytes; ++i) {
    bytes += static_cast<char>(kNoise[static_cast<std::size_t>(i) % sizeof kNoise]);
  }
  bytes += static_cast<char>(ESC);
  switch (kind) {
    case PacketKind::kDataEnd:
      bytes += static_cast<char>(PKT_DATA_END);
      break;
    case PacketKind::kDone:
      bytes += static_cast<char>(PKT_DONE);
      break;
    case PacketKind::kError: {
      // Lead item: the reason; then four items: the line number, most significant first.
      bytes += static_cast<char>(PKT_ERROR);
      AppendItem(bytes, reason);
      AppendItem(bytes, 4);
      const auto value = static_cast<std::uint32_t>(std::max(line, 0L));
      for (int shift = 24; shift >= 0; shift -= 8) {
        AppendItem(bytes, static_cast<std::uint8_t>(value >> shift));
      }
      break;
    }
    case PacketKind::kOther:
      bytes += static_cast<char>(kOtherCode);
      bytes += '\0';
      break;
    case PacketKind::kUnknown:
      bytes += static_cast<char>(kUnknownCode);
      break;
    case PacketKind::kCut:
      // Promises five items and sends two.
      bytes += static_cast<char>(PKT_ERROR);
      bytes += static_cast<char>(kInjectedErrorReason);
      bytes += '\x05';
      bytes += '\x00';
      bytes += '\x01';
      break;
    default:
      break;
  }
  Emit(bytes, now, options_.packetDelayMs);
  if (kind == PacketKind::kCut) mute_ = true;
  if (kind == PacketKind::kDataEnd && !dataEndSent_) {
    dataEndSent_ = true;
    times_.dataEndSent = lastDue_;
    EnterCompletion(now);
  }
  if (kind == PacketKind::kDone) {
    if (times_.doneSent < 0) times_.doneSent = lastDue_;
    mode_ = Mode::kAwaitAck;
    awaitingAck_ = true;
  }
}

std::string Device::ReportJson() const {
  using Json = nlohmann::ordered_json;
  Json r;
  Json& commands = r["commands"] = Json::array();
  for (const auto& command : commands_) {
    commands.push_back({{"text", AsJsonText(command.text)}, {"reply", AsJsonText(command.reply)}});
  }
  r["download_mode"] = everDownload_;
  r["download_sessions"] = downloadSessions_;
  r["host_closes"] = hostCloses_;
  r["lines_received"] = linesReceived_;
  r["bytes_received"] = downloadBytes_;
  r["good_lines"] = goodLines_;
  r["bad_line_count"] = badLines_.size();
  Json& bad = r["bad_lines"] = Json::array();
  for (std::size_t i = 0; i < badLines_.size() && i < kMaxListedBadLines; ++i) {
    bad.push_back({{"line", badLines_[i].number}, {"reason", AsJsonText(badLines_[i].reason)}});
  }
  digest::Sha256 records = recordsHash_;
  r["records_sha256"] = records.FinishHex();
  r["data_records"] = dataRecords_;
  r["header"] = AsJsonText(headerText_);
  r["start_address"] = startAddress_ ? Json(*startAddress_) : Json(nullptr);

  Json& image = r["image"];
  image["bytes"] = image_.ByteCount();
  if (image_.Empty()) {
    image["lowest"] = nullptr;
    image["highest"] = nullptr;
    image["flat_size"] = 0;
    image["flat_sha256"] = nullptr;
  } else {
    const std::uint64_t flatSize = std::uint64_t{image_.Highest()} - image_.Lowest() + 1;
    image["lowest"] = image_.Lowest();
    image["highest"] = image_.Highest();
    image["flat_size"] = flatSize;
    image["flat_sha256"] =
        flatSize <= (std::uint64_t{1} << 28) ? Json(FlatImageSha256(image_)) : Json(nullptr);
  }
  image["overlapping_bytes"] = overlapBytes_;

  Json& packets = r["packets_sent"] = Json::array();
  for (const auto& packet : packetsSent_) packets.push_back(AsJsonText(packet));
  r["data_end_sent"] = times_.dataEndSent >= 0;
  r["done_sent"] = times_.doneSent >= 0;
  r["ack_received"] = times_.ackReceived >= 0;
  r["completions"] = completions_;
  Json& host = r["unexpected_host_packets"] = Json::array();
  for (const auto& packet : hostPackets_) host.push_back(AsJsonText(packet));
  r["total_bytes_in"] = bytesIn_;
  r["total_bytes_out"] = bytesOut_;
  r["timings_ms"] = {
      {"command_phase", JsonTime(times_.firstCommand, times_.downloadModeOk)},
      {"lines", JsonTime(times_.firstLine, times_.lastLine)},
      {"first_line_to_data_end", JsonTime(times_.firstLine, times_.dataEndSent)},
      {"completion", JsonTime(times_.dataEndSent, times_.ackReceived)},
  };
  // ASCII only: every byte above 0x7F is written as an escape, as the report always was.
  return r.dump(2, ' ', true) + "\n";
}

}  // namespace q57sim
