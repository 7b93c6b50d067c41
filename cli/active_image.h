// The image this front end writes and what the log says of it. Today that is the image built
// into the program; the place to change when the image can come from elsewhere.
#pragma once

#include <string>

#include "image/firmware_image.h"

namespace cli {

const FirmwareImage& ActiveImage();
// "1.10"
std::string ActiveImageVersion();

}  // namespace cli
