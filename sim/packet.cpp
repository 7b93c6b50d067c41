/*
 * Builds the byte strings of the device's packets and maps packet kinds to and from their names.
 * EncodePacket puts the noise first, then a bare ESC and the code, then any payload. The payload
 * of an error packet goes through AppendItem, so that a bare ESC from there on marks only a packet
 * start or an escape pair.
 */
#include "sim/packet.h"

#include <algorithm>
#include <utility>

#include "protocol/device_contract.h"

namespace q57sim {
namespace {

constexpr std::uint8_t kOtherCode = 0x41;
constexpr std::uint8_t kUnknownCode = 0x5A;

// Noise sent before packets: text, line ends and the packet codes themselves, never ESC, so a host
// that takes a code without its ESC is caught.
constexpr std::uint8_t kNoise[] = {'\r', '\n', 'N',  'O',          'I',      'S',
                                   'E',  0x00, 0xFF, PKT_DATA_END, PKT_DONE, PKT_ERROR,
                                   'O',  'K',  '\r', '\n',         0xA0,     0x91};

// A payload byte that would read as ESC or as flow control goes as its escape pair.
void AppendItem(std::string& out, std::uint8_t byte) {
  // Each pair is two bytes on the line but still one item to the receiver, so item counts are not
  // affected by escaping.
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

}  // namespace

std::optional<PacketKind> ParsePacketKind(const std::string& name) {
  static const std::pair<const char*, PacketKind> kNames[] = {
      {"none", PacketKind::kNone},   {"data-end", PacketKind::kDataEnd},
      {"done", PacketKind::kDone},   {"error", PacketKind::kError},
      {"other", PacketKind::kOther}, {"unknown", PacketKind::kUnknown},
      {"cut", PacketKind::kCut},     {"hangup", PacketKind::kHangup},
  };
  // The match is exact and case-sensitive. The names must agree with those in PacketKindName for a
  // kind to survive the round trip.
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

std::string EncodePacket(PacketKind kind, std::uint8_t reason, long line, int noiseBytes) {
  // Comes before the noise, so these kinds give an empty string whatever noiseBytes is.
  if (kind == PacketKind::kNone || kind == PacketKind::kHangup) return {};
  std::string bytes;
  for (int i = 0; i < noiseBytes; ++i) {
    // The table has 18 entries and repeats: 20 noise bytes are the whole table and then its first
    // two again.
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
      // Appended as a char, since a string literal holding only a zero byte would add nothing.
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
  return bytes;
}

}  // namespace q57sim
