#include "cli/image_file/image_lines.h"

#include "cli/image_file/image_source.h"

namespace cli {

ImageLines MeasureImageLines(const FirmwareImage& image) {
  ImageLines lines;
  lines.recordsTotal = image.recordCount;
  lines.bytesAfter.push_back(0);
  ForEachLineAsSent(image, [&lines](const std::uint8_t*, int count) {
    lines.bytesAfter.push_back(lines.bytesAfter.back() + static_cast<std::uint64_t>(count));
  });
  return lines;
}

}  // namespace cli
