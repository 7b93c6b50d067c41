// What the log says about the image a run sends: the SHA-256 of its record lines exactly as the
// tool sends them, their count, and how many bytes have gone after each record (for the rate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/firmware_image.h"

namespace cli {

struct ImageDigest {
  std::string sha256;  // lower-case hex; empty when the image cannot be read to its end
  int recordsTotal = 0;
  // bytesAfter[n]: bytes of the first n record lines (bytesAfter[0] is 0).
  std::vector<std::uint64_t> bytesAfter;
};

// Reads the image through the record reader and forms each line as the transfer does. Uses the
// reader's state, so it must not run during a run.
ImageDigest DigestImage(const FirmwareImage& image);

}  // namespace cli
