/*
 * Adds up the bytes of an image's record lines by driving the record reader directly. The walk
 * moves gImageReader without saving it first, so call it before a run opens its image, not between
 * the run's steps.
 */
#include "cli/image_lines.h"

#include "image/image_reader.h"
#include "image/record_line.h"

namespace cli {

ImageLines MeasureImageLines(const FirmwareImage& image) {
  ImageLines lines;
  lines.recordsTotal = image.recordCount;
  lines.bytesAfter.push_back(0);
  // An image that OpenImage refuses leaves only the 0 entry.
  if (OpenImage(&image) == RECORD_OK) {
    std::uint8_t record[RECORD_BUFFER_SIZE];
    char line[RECORD_BUFFER_SIZE];
    for (;;) {
      std::int32_t length = 0;
      const int result = ReadRecord(record, &length);
      if (result != RECORD_OK && result != RECORD_LAST) break;
      const std::uint8_t* toSend = nullptr;
      const int count = FormRecordLine(record, length, gImageReader.framing, line, &toSend);
      lines.bytesAfter.push_back(lines.bytesAfter.back() + static_cast<std::uint64_t>(count));
      if (result == RECORD_LAST) break;
    }
    CloseImage();
  }
  MarkImageClosed();
  return lines;
}

}  // namespace cli
