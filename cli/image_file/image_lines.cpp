/*
 * Measures an image in one pass, so that the byte totals and the optional hash describe the same
 * lines.
 */
#include "cli/image_file/image_lines.h"

#include <optional>

#include "cli/image_file/image_source.h"
#include "digest/evp_sha256.h"

namespace cli {

ImageLines MeasureImageLines(const FirmwareImage& image, bool withSha256) {
  ImageLines lines;
  lines.recordsTotal = image.recordCount;
  lines.bytesAfter.push_back(0);
  std::optional<digest::Sha256> hash;
  if (withSha256) hash.emplace();
  ForEachLineAsSent(image, [&lines, &hash](const std::uint8_t* line, int count) {
    // Each total builds on the one before: lines of 10 and 12 bytes give 0, 10, 22.
    lines.bytesAfter.push_back(lines.bytesAfter.back() + static_cast<std::uint64_t>(count));
    if (hash) hash->Update(line, static_cast<std::size_t>(count));
  });
  if (hash) lines.sha256 = hash->FinishHex();
  return lines;
}

}  // namespace cli
