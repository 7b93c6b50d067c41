// Drives the simulator's device logic with a made-up clock: no pseudo-terminal, no waiting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/device_contract.h"
#include "sim/device.h"

namespace simtest {

// The access code the device tests give the device; not the build's.
inline const std::string kTestCode = "Zz09Yy18Xx";
// The escape byte that leads every packet, as text.
inline const std::string kEsc(1, '\x1B');

inline q57sim::Options TestOptions() {
  q57sim::Options options;
  options.accessCode = kTestCode;
  return options;
}

// One packet as the host's reader would split it off the byte stream.
struct Packet {
  int code = -1;                    // -1: the stream ended inside the packet
  std::vector<std::uint8_t> items;  // item values after unescaping (pairs to their data byte)
};

// Splits `bytes` into packets by the shapes both sides agree on; bytes outside packets (and
// escape pairs there) go to `outside`.
inline std::vector<Packet> SplitPackets(const std::string& bytes, std::string* outside = nullptr) {
  std::vector<Packet> packets;
  std::size_t i = 0;
  auto next = [&](int* value) {
    if (i >= bytes.size()) return false;
    *value = static_cast<std::uint8_t>(bytes[i++]);
    return true;
  };
  auto item = [&](Packet& packet, int* lengthValue) {
    int b = 0;
    if (!next(&b)) return false;
    if (b == ESC) {
      int k = 0;
      if (!next(&k)) return false;
      *lengthValue = k;
      packet.items.push_back(k == ESC_PAIR_ESC    ? 0x1B
                             : k == ESC_PAIR_XON  ? 0x11
                             : k == ESC_PAIR_XOFF ? 0x13
                                                  : static_cast<std::uint8_t>(k));
      return true;
    }
    *lengthValue = b;
    packet.items.push_back(static_cast<std::uint8_t>(b));
    return true;
  };
  while (i < bytes.size()) {
    int b = 0;
    next(&b);
    if (b != ESC) {
      if (outside) *outside += static_cast<char>(b);
      continue;
    }
    int k = 0;
    if (!next(&k)) break;
    if (IsEscapePairByte(static_cast<std::uint8_t>(k))) continue;
    Packet packet;
    packet.code = k;
    bool whole = true;
    int length = 0;
    switch (ShapeOfPacket(static_cast<std::uint8_t>(k))) {
      case SHAPE_NONE:
      case SHAPE_UNKNOWN:
        break;
      case SHAPE_ONE_ITEM:
        whole = item(packet, &length);
        break;
      case SHAPE_COUNTED:
        whole = item(packet, &length);
        for (int n = length; whole && n > 0; --n) whole = item(packet, &length);
        break;
      case SHAPE_LEAD_COUNTED:
        whole = item(packet, &length) && item(packet, &length);
        for (int n = length; whole && n > 0; --n) whole = item(packet, &length);
        break;
    }
    if (!whole) packet.code = -1;
    packets.push_back(packet);
  }
  return packets;
}

class DeviceHarness {
 public:
  explicit DeviceHarness(q57sim::Options options = TestOptions())
      : device(std::move(options), now) {}

  void Send(const std::string& bytes) {
    device.Receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now);
  }
  // Moves the clock on and collects everything due by then.
  std::string Run(q57sim::Millis ms = 0) {
    now += ms;
    device.Advance(now);
    std::string out;
    for (const auto& item : device.TakeDue(now)) {
      if (item.byte == q57sim::kHangupItem) {
        hangup = true;
        break;
      }
      out += static_cast<char>(item.byte);
      dueTimes.push_back(item.due);
    }
    return out;
  }
  std::string Exchange(const std::string& bytes, q57sim::Millis ms = 0) {
    Send(bytes);
    return Run(ms);
  }
  // Takes the device into download mode and drops the reply.
  void EnterDownload() {
    Exchange("at#dl" + kTestCode + "\r");
    dueTimes.clear();
  }

  q57sim::Millis now = 1000;  // also the device's start
  q57sim::Device device;
  bool hangup = false;
  std::vector<q57sim::Millis> dueTimes;
};

// A valid S-record line with CR LF, checksum computed.
inline std::string SrecLine(int type, std::uint32_t address,
                            const std::vector<std::uint8_t>& data) {
  const int addressBytes = q57sim::SrecAddressBytes(type);
  std::vector<std::uint8_t> bytes;
  bytes.push_back(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
  for (int i = addressBytes - 1; i >= 0; --i) {
    bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(~sum & 0xFF));
  static const char kHex[] = "0123456789ABCDEF";
  std::string line = "S" + std::to_string(type);
  for (auto b : bytes) {
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  return line + "\r\n";
}

}  // namespace simtest
