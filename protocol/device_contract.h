// What the host and the Q-57TM3 agree on over the serial line: packet codes and shapes, escape
// pairs, time-outs. Shared by the download run and the device simulator.
#pragma once

#include <cstdint>

constexpr std::uint8_t ESC = 0x1B;

// Escape pairs: ESC followed by one of these stands for a data byte.
constexpr std::uint8_t ESC_PAIR_ESC = 0x1B;   // data byte 0x1B
constexpr std::uint8_t ESC_PAIR_XON = 0xA0;   // data byte 0x11
constexpr std::uint8_t ESC_PAIR_XOFF = 0xA1;  // data byte 0x13

constexpr std::uint8_t PKT_DATA_END = 0x72;  // the device has taken the last record
constexpr std::uint8_t PKT_DONE = 0x94;      // the device has finished
constexpr std::uint8_t PKT_ERROR = 0xC1;     // the device reports an error
constexpr std::uint8_t PKT_DONE_ACK = 0x91;  // the host's acknowledgment of PKT_DONE

enum PacketShape : int {
  SHAPE_UNKNOWN = -1,
  SHAPE_NONE = 0,          // ESC and code only
  SHAPE_ONE_ITEM = 1,      // one item
  SHAPE_COUNTED = 2,       // a length item L, then L items
  SHAPE_LEAD_COUNTED = 3,  // one item, a length item L, then L items
};

constexpr PacketShape ShapeOfPacket(std::uint8_t code) {
  switch (code) {
    case 0x20: case 0x21: case 0x31: case 0x32: case 0x34: case 0x60: case 0x61: case 0x71:
    case 0x72: case 0x92: case 0x93: case 0x94:
      return SHAPE_NONE;
    case 0x41:
      return SHAPE_ONE_ITEM;
    case 0x75:
      return SHAPE_COUNTED;
    case 0xC0: case 0xC1:
      return SHAPE_LEAD_COUNTED;
    default:
      return SHAPE_UNKNOWN;
  }
}

constexpr bool IsEscapePairByte(std::uint8_t byte) {
  return byte == ESC_PAIR_ESC || byte == ESC_PAIR_XON || byte == ESC_PAIR_XOFF;
}

// Time-outs of the exchange, in milliseconds.
constexpr std::uint32_t DETECT_LINE_TIMEOUT_MS = 3000;
constexpr std::uint32_t DOWNLOAD_MODE_LINE_TIMEOUT_MS = 5000;
constexpr std::uint32_t PACKET_BYTE_TIMEOUT_MS = 7000;
constexpr std::uint32_t COMPLETION_INTERVAL_MS = 1000;
constexpr int COMPLETION_INTERVALS = 20;
constexpr std::uint32_t DSR_SETTLE_MS = 300;
constexpr std::int32_t DEVICE_BAUD = 115200;
