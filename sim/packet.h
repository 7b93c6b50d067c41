// The packets the device sends: ESC, a code, and items, where an item byte that would read as ESC
// or as flow control goes as its escape pair. Also the faulty shapes a test can ask for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace q57sim {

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

// Reason code of an error packet that a fault option asked for (not a bad line).
constexpr std::uint8_t kInjectedErrorReason = 0x10;

// The bytes of a packet of `kind`, after `noiseBytes` bytes of noise. An error packet carries
// `reason` and the line number `line`. Empty for kNone and kHangup, which are no bytes.
std::string EncodePacket(PacketKind kind, std::uint8_t reason, long line, int noiseBytes);

}  // namespace q57sim
