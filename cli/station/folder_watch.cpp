/*
 * Keeps a sorted list of a folder's slot names in step with inotify events and reports each change
 * through the caller's handlers. Open sets up the watch and fills the list; after that Read drains
 * the queue whenever the descriptor is readable. A move away is held in movedFrom_ until the next
 * event shows whether it was half of a rename, or until the caller settles it. The binary searches
 * rely on known_ staying sorted, so each insertion goes in at its lower bound.
 */
#include "cli/station/folder_watch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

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
  // Cleared only after the folder has opened, so a failed listing leaves the caller's names as
  // they were.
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
  // Non-blocking, because Read goes on until the queue is empty and would otherwise hang there.
  // Close-on-exec keeps the descriptor out of programs started later.
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return std::string("cannot watch folders: ") + std::strerror(errno);
  // The watch first, then the listing: an entry made in between is seen twice, never missed.
  watch_ = inotify_add_watch(fd_, folder_.c_str(),
                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_ONLYDIR);
  std::string error;
  if (watch_ < 0) {
    // Taken before the close() below, which may change errno.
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
  // Aligned because events are read in place. With 256 bytes for a name of up to 255 and its NUL,
  // even the longest event fits; read fails when the next event doesn't.
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + 256)];
  bool alive = true;
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // An empty queue gives EAGAIN, the usual way out of the loop.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Stepped on before the event is handled, so that each continue below goes to the next one.
      // The length includes the padding after the name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_MOVED_TO) != 0 && event->len != 0 && movedFrom_ &&
          movedFrom_->second == event->cookie) {
        // Copied first: the reset destroys the string that Renamed still needs.
        const std::string from = movedFrom_->first;
        movedFrom_.reset();
        Renamed(from, event->name, handlers);
        continue;
      }
      // Any other event after a move away: that entry has left the folder.
      Settle(handlers);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        Rescan(handlers);
        continue;
      }
      // The events already queued are still handled; the watch is closed only after the loop.
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        alive = false;
        continue;
      }
      if (event->len == 0) continue;
      const std::string name = event->name;
      if ((event->mask & IN_MOVED_FROM) != 0) {
        movedFrom_.emplace(name, event->cookie);
      } else if ((event->mask & IN_MOVED_TO) != 0) {
        CameIn(name, handlers);
      } else if ((event->mask & IN_CREATE) != 0) {
        // Known already: made between the watch and the listing, and seen in both.
        if (IsSlotName(name.c_str()) && !Known(name)) {
          known_.insert(std::lower_bound(known_.begin(), known_.end(), name), name);
          handlers.added(name);
        }
      } else if ((event->mask & IN_DELETE) != 0) {
        if (IsSlotName(name.c_str())) Forget(name, handlers);
      }
    }
  }
  // No other half of a move can come now, so a held name is reported as removed. With fd_ at -1 a
  // later Read returns false at once and the destructor doesn't close it again.
  if (!alive) {
    Settle(handlers);
    close(fd_);
    fd_ = -1;
  }
  return alive;
}

void FolderWatch::Settle(const Handlers& handlers) {
  if (movedFrom_ && IsSlotName(movedFrom_->first.c_str())) Forget(movedFrom_->first, handlers);
  movedFrom_.reset();
}

bool FolderWatch::Known(const std::string& name) const {
  return std::binary_search(known_.begin(), known_.end(), name);
}

// A name that isn't known is passed over without a report, such as an entry deleted between the
// start of the watch and the listing.
void FolderWatch::Forget(const std::string& name, const Handlers& handlers) {
  const auto at = std::lower_bound(known_.begin(), known_.end(), name);
  if (at == known_.end() || *at != name) return;
  known_.erase(at);
  handlers.removed(name);
}

void FolderWatch::CameIn(const std::string& name, const Handlers& handlers) {
  if (!IsSlotName(name.c_str())) return;
  const auto at = std::lower_bound(known_.begin(), known_.end(), name);
  if (at == known_.end() || *at != name) {
    known_.insert(at, name);
    handlers.added(name);
  } else if (handlers.replaced) {
    handlers.replaced(name);
  }
}

void FolderWatch::Renamed(const std::string& from, const std::string& to,
                          const Handlers& handlers) {
  // The old name is unknown when it was hidden, or when the rename came between the watch and the
  // listing. In the second case the new name is already listed, and CameIn reports it as replaced.
  if (!IsSlotName(from.c_str()) || !Known(from)) {
    CameIn(to, handlers);
    return;
  }
  // Renamed to a hidden name, the entry is no longer a slot, as if it had been removed.
  if (!IsSlotName(to.c_str())) {
    Forget(from, handlers);
    return;
  }
  known_.erase(std::lower_bound(known_.begin(), known_.end(), from));
  // Searched after the erase, which would have invalidated the position. With a and b known,
  // renaming a to b erases a, finds b and inserts nothing, which leaves b once.
  const auto at = std::lower_bound(known_.begin(), known_.end(), to);
  const bool over = at != known_.end() && *at == to;
  if (!over) known_.insert(at, to);
  if (handlers.renamed) {
    handlers.renamed(from, to);
    return;
  }
  handlers.removed(from);
  if (!over) handlers.added(to);
}

void FolderWatch::Rescan(const Handlers& handlers) {
  std::vector<std::string> now;
  if (!List(folder_, &now, nullptr)) return;  // the folder's own end follows as an event
  const std::vector<std::string> before = known_;
  // Updated before any handler runs, so that Entries() already gives the new listing to a handler
  // that asks. Names that went are reported before those that came.
  known_ = now;
  for (const std::string& name : before) {
    if (!std::binary_search(now.begin(), now.end(), name)) handlers.removed(name);
  }
  for (const std::string& name : now) {
    if (!std::binary_search(before.begin(), before.end(), name)) {
      handlers.added(name);
    } else if (handlers.replaced) {
      handlers.replaced(name);  // lost events may have pointed it elsewhere
    }
  }
}

}  // namespace cli::station
