#include "protocol/device_packet.h"

#include "serial/receive.h"

DevicePacket gDevicePacket;

namespace {

void Store(std::uint8_t byte) {
  // count is 8 bits: a payload of more than 256 bytes wraps and overwrites from the start.
  gDevicePacket.bytes[gDevicePacket.count] = byte;
  ++gDevicePacket.count;
}

// Reads one item (a byte, or ESC and the byte after it) and stores its bytes. The item's value
// (its last byte), or a negative read result.
int ReadItem(std::uint32_t ms) {
  int byte = ReadByteTimed(ms);
  if (byte < 0) return byte;
  Store(static_cast<std::uint8_t>(byte));
  if (byte == ESC) {
    byte = ReadByteTimed(ms);
    if (byte < 0) return byte;
    Store(static_cast<std::uint8_t>(byte));
  }
  return byte;
}

// Reads `count` items; 0, or a negative read result.
int ReadItems(int count, std::uint32_t ms) {
  for (int i = 0; i < count; ++i) {
    const int result = ReadItem(ms);
    if (result < 0) return result;
  }
  return 0;
}

}  // namespace

int ReadDevicePacket(std::uint32_t ms) {
  int byte = ReadByteTimed(ms);
  if (byte < 0) return byte;

  int code = -1;
  while (code < 0) {
    if (byte == ESC) {
      const int next = ReadByteTimed(ms);
      if (next < 0) return next;
      if (!IsEscapePairByte(static_cast<std::uint8_t>(next))) {
        code = next;
        break;
      }
      // An escaped data byte outside a packet: skip the pair and look at what follows afresh.
    }
    byte = ReadByteTimed(ms);
    if (byte < 0) return byte;
  }

  const auto k = static_cast<std::uint8_t>(code);
  gDevicePacket.code = k;
  gDevicePacket.count = 0;
  int result = 0;
  switch (ShapeOfPacket(k)) {
    case SHAPE_NONE:
      break;
    case SHAPE_ONE_ITEM:
      result = ReadItem(ms);
      break;
    case SHAPE_COUNTED:
      result = ReadItem(ms);
      if (result >= 0) result = ReadItems(result, ms);
      if (result >= 0) gDevicePacket.bytes[gDevicePacket.count] = 0;
      break;
    case SHAPE_LEAD_COUNTED:
      result = ReadItem(ms);
      if (result >= 0) result = ReadItem(ms);
      if (result >= 0) result = ReadItems(result, ms);
      break;
    case SHAPE_UNKNOWN:
      return PACKET_UNRECOGNISED;
  }
  return result < 0 ? result : code;
}
