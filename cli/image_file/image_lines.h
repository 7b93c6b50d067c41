// How many bytes have gone to the device after each record of an image, the record lines formed
// exactly as the transfer forms them: the status line's rate and time left come from these.
#pragma once

#include <cstdint>
#include <vector>

#include "image/firmware_image.h"

namespace cli {

struct ImageLines {
  int recordsTotal = 0;
  // bytesAfter[n]: bytes of the first n record lines (bytesAfter[0] is 0); it ends early at a
  // record the reader refuses.
  std::vector<std::uint64_t> bytesAfter;
};

// Walks the image as the run sends it (ForEachLineAsSent).
ImageLines MeasureImageLines(const FirmwareImage& image);

}  // namespace cli
