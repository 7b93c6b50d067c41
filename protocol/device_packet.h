// Reading the device's ESC-led packets.
#pragma once

#include <cstdint>

#include "protocol/device_contract.h"

constexpr int PACKET_LATE = -1;          // a byte did not arrive in time
constexpr int PACKET_UNRECOGNISED = -3;  // ESC followed by an unknown code

struct DevicePacket {
  std::uint8_t code;        // code of the packet last started
  std::uint8_t count;       // payload bytes stored, modulo 256
  std::uint8_t bytes[256];  // payload bytes as they arrived, escape pairs included
};

extern DevicePacket gDevicePacket;

// Reads one packet, each byte awaited up to `ms`: the code, -1 or -3.
int ReadDevicePacket(std::uint32_t ms);
