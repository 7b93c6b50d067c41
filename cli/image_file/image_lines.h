// How many bytes have gone to the device after each record of an image, the record lines formed
// exactly as the transfer forms them: the status line's rate and time left come from these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/firmware_image.h"

namespace cli {

struct ImageLines {
  int recordsTotal = 0;
  // bytesAfter[n]: bytes of the first n record lines (bytesAfter[0] is 0); it ends early at a
  // record the reader refuses.
  std::vector<std::uint64_t> bytesAfter;
  // SHA-256 of the lines (the log's image_sha256), when asked for; empty otherwise.
  std::string sha256;
};

// Walks the image once as the run sends it (ForEachLineAsSent), hashing the lines on the way when
// `withSha256` (a worker of --each without a log has no use for it).
ImageLines MeasureImageLines(const FirmwareImage& image, bool withSha256);

}  // namespace cli
