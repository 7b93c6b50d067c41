#include "cli/station/station_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace cli::station {
namespace {

// O_NONBLOCK: a FIFO someone left under the name must not hang the start.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

std::string DeviceNumber(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The PID in the file, if that process still runs: a holder that may not write to the file
// leaves an older one there, which names no station when its process has gone.
pid_t HolderOf(int fd) {
  char text[32];
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text, text + got, pid);
  if (error != std::errc() || pid <= 0) return 0;
  if (kill(pid, 0) != 0 && errno != EPERM) return 0;
  return pid;
}

// Opens the lock file, made if need be: read-write, or read-only where this user may not write.
int OpenLockFile(const std::string& path, bool* writable) {
  *writable = true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | kOpenFlags);
    if (fd >= 0) return fd;
    if (errno == ENOENT) {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0644);
      if (fd >= 0) {
        fchmod(fd, 0644);  // whatever the umask: a station of another user must open it too
        return fd;
      }
      if (errno == EEXIST) continue;  // made by another station meanwhile
      return -1;
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS) return -1;
    *writable = false;
    return open(path.c_str(), O_RDONLY | kOpenFlags);
  }
  return -1;
}

std::string Refusal(const std::string& path, const StationLock::Result& result, Language language) {
  const bool japanese = language == Language::kJapanese;
  if (result.outcome == StationLock::Outcome::kHeld) {
    std::string text =
        path + (japanese ? " は別のステーションが使用中です" : " is used by another station");
    if (result.holder > 0) text += " (PID " + std::to_string(result.holder) + ")";
    return text;
  }
  const std::string where = result.file.empty() ? path : path + " (" + result.file + ")";
  return (japanese ? where + " をロックできません: " : "cannot lock " + where + ": ") +
         std::strerror(result.error);
}

std::string Lock(const std::string& path, bool folder, StationLock* lock, Language language) {
  struct stat info {};
  StationLock::Result result;
  if (stat(path.c_str(), &info) != 0) {
    result.error = errno;
  } else {
    result = folder ? lock->LockFolder(info.st_dev, info.st_ino) : lock->LockDevice(info.st_rdev);
    if (result.outcome == StationLock::Outcome::kTaken) return {};
  }
  return Refusal(path, result, language);
}

}  // namespace

std::string LockDirectory() {
  const char* directory = std::getenv("Q57TM3DL_LOCK_DIR");
  return directory != nullptr && directory[0] != '\0' ? directory : "/run/lock";
}

StationLock::StationLock(StationLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), wrotePid_(other.wrotePid_) {}

StationLock& StationLock::operator=(StationLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    wrotePid_ = other.wrotePid_;
  }
  return *this;
}

StationLock::Result StationLock::LockDevice(dev_t device) {
  return Take("q57tm3dl-device-" + DeviceNumber(device) + ".lock");
}

StationLock::Result StationLock::LockFolder(dev_t device, ino_t inode) {
  return Take("q57tm3dl-folder-" + DeviceNumber(device) + ":" + std::to_string(inode) + ".lock");
}

void StationLock::Release() {
  if (fd_ < 0) return;
  if (wrotePid_) (void)!ftruncate(fd_, 0);
  // Unlocked before the close: a worker forked for another slot holds a copy of the descriptor
  // until its program starts, and the lock would go on with that copy.
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
  wrotePid_ = false;
}

StationLock::Result StationLock::Take(const std::string& name) {
  Release();
  Result result;
  result.file = LockDirectory() + "/" + name;
  bool writable = true;
  const int fd = OpenLockFile(result.file, &writable);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    result.error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    result.error = EINVAL;  // not a file: not one of ours
  }
  if (result.error != 0) {
    close(fd);
    return result;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      result.outcome = Outcome::kHeld;
      result.holder = HolderOf(fd);
    } else {
      result.error = errno;
    }
    close(fd);
    return result;
  }
  if (writable) {
    // Written over the old one, then cut: a reader sees one PID, never an empty file.
    const std::string pid = std::to_string(getpid()) + "\n";
    wrotePid_ = pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()) &&
                ftruncate(fd, static_cast<off_t>(pid.size())) == 0;
  }
  fd_ = fd;
  result.outcome = Outcome::kTaken;
  return result;
}

std::string LockPort(const std::string& port, StationLock* lock, Language language) {
  return Lock(port, false, lock, language);
}

std::string LockFolder(const std::string& folder, StationLock* lock, Language language) {
  return Lock(folder, true, lock, language);
}

}  // namespace cli::station
