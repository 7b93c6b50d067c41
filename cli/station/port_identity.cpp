/*
 * Judges ports by the device number that stat finds behind their links. TargetOf sorts a single
 * path into one of three kinds for the table of slots, while SamePortError words the pair that
 * FindSamePort finds among several paths.
 */
#include "cli/station/port_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "serial/tty_device_posix.h"

namespace cli::station {

EntryTarget TargetOf(const std::string& path) {
  struct stat info {};
  // A link whose target is missing ends here too, since stat follows links.
  if (stat(path.c_str(), &info) != 0) return EntryTarget::CannotStat();
  // Without the kernel's driver list the open decides, as for the serial driver.
  if (!S_ISCHR(info.st_mode) || IsSerialDevice(info.st_rdev) == TTY_DEVICE_NO) {
    return EntryTarget::NotASerialPort();
  }
  return EntryTarget::SerialPort(info.st_rdev);
}

std::optional<SamePort> FindSamePort(const std::vector<std::string>& ports) {
  // Points into `ports`, which stays unchanged throughout the search.
  std::vector<std::pair<dev_t, const std::string*>> seen;
  for (const std::string& port : ports) {
    struct stat info {};
    if (stat(port.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
    for (const auto& [device, path] : seen) {
      // The earlier path comes first: if the first and third of three paths share a device, the
      // third is reported as second.
      if (device == info.st_rdev) return SamePort{*path, port, device};
    }
    seen.emplace_back(info.st_rdev, &port);
  }
  return std::nullopt;
}

std::string SamePortError(const std::vector<std::string>& ports, Language language) {
  const std::optional<SamePort> same = FindSamePort(ports);
  if (!same) return {};
  const std::string device =
      std::to_string(major(same->device)) + ":" + std::to_string(minor(same->device));
  if (language == Language::kJapanese) {
    return same->first + " と " + same->second + " は同じポートです (デバイス " + device +
           ")。ポートはそれぞれ一度だけ指定してください";
  }
  return same->first + " and " + same->second + " are the same port (device " + device +
         "): give each port once";
}

}  // namespace cli::station
