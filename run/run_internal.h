// Helpers shared by the run's step machines; not part of the run's interface.
#pragma once

#include <cstdint>

#include "image/firmware_image.h"
#include "run/view.h"

// Moves the bar: `progress`, the bar position, the percent label, a repaint.
void SetProgressPosition(ViewHandle dialog, std::int32_t position);

// The image the transfer sends and the instance texts are loaded with.
const FirmwareImage* RunImage();
InstanceHandle RunInstance();

constexpr int RUN_TRUE = 1;
constexpr int RUN_FALSE = 0;
