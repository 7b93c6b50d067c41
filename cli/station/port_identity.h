// A port is known by the device it reaches (st_rdev), not by the path that leads there:
// /dev/ttyUSB0 and its link in /dev/serial/by-id, or /dev/pts/0 spelled /dev/pts//0, are one port.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/station/slot_table.h"
#include "cli/texts/language.h"

namespace cli::station {

// What `path` leads to, through its links, judged without opening it.
EntryTarget TargetOf(const std::string& path);

// Two of the given paths that reach one device.
struct SamePort {
  std::string first;
  std::string second;
  dev_t device = 0;
};
// The first pair of paths, in the order given, that reach one character device; paths that
// cannot be stat'ed or are no character device are left to the caller's own checks.
std::optional<SamePort> FindSamePort(const std::vector<std::string>& ports);
// The error for fixed ports of which two are one device, naming both paths, in `language`;
// empty when each path reaches a device of its own.
std::string SamePortError(const std::vector<std::string>& ports, Language language);

}  // namespace cli::station
