// What a run is doing, in words of the chosen language, from the values a run's status carries.
#pragma once

#include <string>

#include "cli/runs/run_status.h"

namespace cli {

std::string ActivityText(const Status& status);

}  // namespace cli
