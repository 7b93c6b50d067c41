// A folder of serial ports or links to them (such as /dev/serial/by-path, where udev names every
// physical USB socket), watched with inotify: each entry is a slot, an entry added is a unit
// plugged in, an entry removed the unit pulled, an entry renamed the same entry under another
// name. Nothing is polled: the station waits on Descriptor() with everything else. Names that
// start with a dot are not slots (udev's temporary links, a file that keeps the folder from being
// removed); a link renamed from one over an entry replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli::station {

class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts watching `folder`; an error text (a folder that is missing or cannot be read), or
  // empty. The entries there now are in Entries().
  std::string Open(const std::string& folder);
  int Descriptor() const { return fd_; }
  // The entries' names, sorted.
  std::vector<std::string> Entries() const;

  struct Handlers {
    std::function<void(const std::string& name)> added;
    std::function<void(const std::string& name)> removed;
    // The entry `from` is now called `to`, which it may have replaced (a move over an existing
    // name). Without this handler: removed(from), and added(to) when `to` was not there.
    std::function<void(const std::string& from, const std::string& to)> renamed = nullptr;
    // The entry `name` was made again in its place (moved over it from a hidden name or from
    // outside the folder, or every entry after the event queue overflowed): what it leads to may
    // have changed. Without this handler nothing is reported.
    std::function<void(const std::string& name)> replaced = nullptr;
  };
  // Reads the events that are there. False once the folder itself has gone (removed, moved
  // away, or its file system unmounted): the watch has ended.
  bool Read(const Handlers& handlers);
  // A rename within the folder is two events that the kernel queues one after the other, so a
  // read may come between them. An entry moved away whose other half has not come yet waits for
  // the next Read; without one, Settle() says it has left the folder.
  bool AwaitsMove() const { return movedFrom_.has_value(); }
  void Settle(const Handlers& handlers);

  // The path of an entry.
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

 private:
  // Compares the folder's listing with what is known (after an overflow of the event queue).
  void Rescan(const Handlers& handlers);
  bool Known(const std::string& name) const;
  void Forget(const std::string& name, const Handlers& handlers);
  // An entry came in under `name` without a slot name before it.
  void CameIn(const std::string& name, const Handlers& handlers);
  void Renamed(const std::string& from, const std::string& to, const Handlers& handlers);

  int fd_ = -1;
  int watch_ = -1;
  std::string folder_;
  std::vector<std::string> known_;                                  // sorted
  std::optional<std::pair<std::string, std::uint32_t>> movedFrom_;  // the name and its cookie
};

// Whether an entry names a serial port, through any links, judged without opening it: the serial
// driver's check (serial/tty_device_posix.h), so /dev/tty and the consoles are none.
bool IsSerialPort(const std::string& path);

}  // namespace cli::station
