/*
 * Hands out the embedded image and writes its version as hundreds and a two-digit rest: 105
 * becomes "1.05".
 */
#include "cli/active_image.h"

#include <cstdio>

namespace cli {

const FirmwareImage& ActiveImage() {
  return kEmbeddedFirmwareImage;
}

std::string ActiveImageVersion() {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", static_cast<int>(ActiveImage().version / 100),
                static_cast<int>(ActiveImage().version % 100));
  return text;
}

}  // namespace cli
