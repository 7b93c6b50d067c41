#include "cli/station/folder_watch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial/tty_device_posix.h"

namespace cli::station {
namespace {

bool IsSlotName(const char* name) {
  return name[0] != '\0' && name[0] != '.';
}

// The slot names in `folder`, sorted; false when it cannot be read.
bool List(const std::string& folder, std::vector<std::string>* names, std::string* error) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  names->clear();
  while (const dirent* entry = readdir(dir)) {
    if (IsSlotName(entry->d_name)) names->push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace

bool IsSerialPort(const std::string& path) {
  // Without the kernel's driver list the open decides, as for the serial driver.
  return IsSerialPortPath(path.c_str()) != TTY_DEVICE_NO;
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) close(fd_);
}

std::string FolderWatch::Open(const std::string& folder) {
  folder_ = folder;
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  struct stat info {};
  if (stat(folder_.c_str(), &info) != 0) {
    return "cannot watch " + folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return "cannot watch " + folder + ": not a folder";
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return std::string("cannot watch folders: ") + std::strerror(errno);
  // The watch first, then the listing: an entry made in between is seen twice, never missed.
  watch_ = inotify_add_watch(fd_, folder_.c_str(),
                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_ONLYDIR);
  std::string error;
  if (watch_ < 0) {
    error = std::strerror(errno);
  } else if (List(folder_, &known_, &error)) {
    return {};
  }
  close(fd_);
  fd_ = -1;
  return "cannot watch " + folder + ": " + error;
}

std::vector<std::string> FolderWatch::Entries() const {
  return known_;
}

bool FolderWatch::Read(const Handlers& handlers) {
  if (fd_ < 0) return false;
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + 256)];
  bool alive = true;
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        Rescan(handlers);
        continue;
      }
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        alive = false;
        continue;
      }
      if (event->len == 0 || !IsSlotName(event->name)) continue;
      const std::string name = event->name;
      const auto at_name = std::lower_bound(known_.begin(), known_.end(), name);
      const bool known = at_name != known_.end() && *at_name == name;
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        if (known) continue;  // replaced in place: the same socket
        known_.insert(at_name, name);
        handlers.added(name);
      } else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        if (!known) continue;
        known_.erase(at_name);
        handlers.removed(name);
      }
    }
  }
  if (!alive) {
    close(fd_);
    fd_ = -1;
  }
  return alive;
}

void FolderWatch::Rescan(const Handlers& handlers) {
  std::vector<std::string> now;
  if (!List(folder_, &now, nullptr)) return;  // the folder's own end follows as an event
  const std::vector<std::string> before = known_;
  known_ = now;
  for (const std::string& name : before) {
    if (!std::binary_search(now.begin(), now.end(), name)) handlers.removed(name);
  }
  for (const std::string& name : now) {
    if (!std::binary_search(before.begin(), before.end(), name)) handlers.added(name);
  }
}

}  // namespace cli::station
