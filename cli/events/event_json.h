// The events as --json writes them: one schema (cli/README.md), for every consumer of JSON.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "cli/events/events.h"

namespace cli::events {

// The event's object, with `event` and `time` (now).
nlohmann::json ToJson(const Event& event);
// One line of it, UTF-8 (bytes a unit sent that are not UTF-8 are replaced), without a newline.
std::string JsonLine(const Event& event);

}  // namespace cli::events
