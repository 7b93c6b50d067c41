// One station per port and per watched folder. A station locks each device it writes, by its
// device number (major:minor, whatever path leads there), and the folder it watches, by its
// st_dev:st_ino: a file in the lock directory held with flock() for as long as the station runs,
// so the kernel lets it go however the station ends. The holder writes its PID into the file, so
// that a second station turned away can name it.
//
// The files are made 0644 whatever the umask, and a station of another user that may not write
// to one locks it read-only (it then cannot leave its PID there). The descriptors are
// close-on-exec: a worker forked and started for a run holds none of them.
#pragma once

#include <sys/types.h>

#include <string>

#include "cli/texts/language.h"

namespace cli::station {

// $Q57TM3DL_LOCK_DIR when it is set and not empty (tests), otherwise /run/lock.
std::string LockDirectory();

class StationLock {
 public:
  enum class Outcome {
    kTaken,
    kHeld,    // another process holds it
    kFailed,  // the file could not be made, opened or locked
  };
  struct Result {
    Outcome outcome = Outcome::kFailed;
    pid_t holder = 0;  // kHeld: the PID its holder wrote, if that process runs; 0 when unknown
    int error = 0;     // kFailed: the errno
    std::string file;  // the lock file
  };

  StationLock() = default;
  ~StationLock() { Release(); }
  StationLock(StationLock&& other) noexcept;
  StationLock& operator=(StationLock&& other) noexcept;
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

  // Takes the lock of a device (st_rdev) or of a folder (st_dev, st_ino), without waiting; a
  // lock held before is let go first. Within one process a device or folder is locked once:
  // a second lock on it is turned away as held, by this process's own PID.
  Result LockDevice(dev_t device);
  Result LockFolder(dev_t device, ino_t inode);
  bool Held() const { return fd_ >= 0; }
  // Lets the lock go and clears the PID from the file, so that none is named after it.
  void Release();

 private:
  Result Take(const std::string& name);

  int fd_ = -1;
  bool wrotePid_ = false;
};

// Locks the device `port` leads to / the folder `folder` (through links) for this station.
// Empty when taken; otherwise the error in `language`, naming the path as given and the holder:
// "/dev/ttyUSB0 is used by another station (PID 1234)".
std::string LockPort(const std::string& port, StationLock* lock, Language language);
std::string LockFolder(const std::string& folder, StationLock* lock, Language language);

}  // namespace cli::station
