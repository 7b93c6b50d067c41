// A run's id: a random UUID (RFC 4122 version 4), made by libuuid.
#pragma once

#include <string>

namespace cli {

std::string NewRunId();

}  // namespace cli
