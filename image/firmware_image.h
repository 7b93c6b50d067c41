// The firmware image carried inside the tool: a descriptor of four 32-bit words and the record
// stream in a compact binary S-record framing.
#pragma once

#include <cstdint>

struct FirmwareImage {
  std::uint32_t byteLength;   // number of bytes in `bytes` (at least 2)
  std::int32_t recordCount;   // number of records the reader delivers (at least 1)
  std::int32_t version;       // firmware version times 100: 110 reads 1.10
  std::uint32_t reserved;     // never read
  const std::uint8_t* bytes;  // the record stream, byteLength bytes, never written
};

// The image the build embeds (generated from the S-record file named by the build settings).
extern const FirmwareImage kEmbeddedFirmwareImage;
