// One station per port and per folder: a second station, in another process, is turned away and
// told the holder's PID; the lock goes when its holder dies, and never with a started program.
#include "cli/station/station_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "station_fixtures.h"

extern char** environ;

namespace cli::station {
namespace {

using stationtest::PseudoTerminal;
using stationtest::TemporaryFolder;

// Another station: a process that takes a lock and holds it until it is killed.
class OtherStation {
 public:
  explicit OtherStation(
      const std::function<bool(StationLock*)>& take, const std::function<void()>& before = [] {}) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      before();
      StationLock lock;
      const char answer = take(&lock) ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    taken_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~OtherStation() { Kill(); }
  OtherStation(const OtherStation&) = delete;
  OtherStation& operator=(const OtherStation&) = delete;

  pid_t Pid() const { return pid_; }
  bool Taken() const { return taken_; }
  // Ends it as a crash would: nothing of its own runs.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool taken_ = false;
};

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StationLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(locks_.Path().empty());
    setenv("Q57TM3DL_LOCK_DIR", locks_.Path().c_str(), 1);
  }
  void TearDown() override { unsetenv("Q57TM3DL_LOCK_DIR"); }

  TemporaryFolder locks_;
};

TEST_F(StationLocks, SecondStationOnAPortIsToldTheHolder) {
  PseudoTerminal port;
  PseudoTerminal otherPort;
  ASSERT_FALSE(port.Path().empty());
  OtherStation other(
      [&](StationLock* lock) { return LockPort(port.Path(), lock, Language::kEnglish).empty(); });
  ASSERT_TRUE(other.Taken());

  // The same device by another path.
  const std::string number = port.Path().substr(port.Path().rfind('/') + 1);
  const std::string samePort = "/dev/pts//" + number;
  StationLock lock;
  EXPECT_EQ(LockPort(samePort, &lock, Language::kEnglish),
            samePort + " is used by another station (PID " + std::to_string(other.Pid()) + ")");
  EXPECT_EQ(LockPort(samePort, &lock, Language::kJapanese),
            samePort + " は別のステーションが使用中です (PID " + std::to_string(other.Pid()) + ")");
  EXPECT_FALSE(lock.Held());
  StationLock otherLock;
  EXPECT_EQ(LockPort(otherPort.Path(), &otherLock, Language::kEnglish), "");

  other.Kill();
  EXPECT_EQ(LockPort(samePort, &lock, Language::kEnglish), "") << "released when its holder died";
  EXPECT_TRUE(lock.Held());
}

TEST_F(StationLocks, SecondStationOnAFolderIsToldTheHolder) {
  TemporaryFolder watched;
  TemporaryFolder elsewhere;
  const std::string link = elsewhere / "by-path";
  ASSERT_EQ(symlink(watched.Path().c_str(), link.c_str()), 0);
  OtherStation other([&](StationLock* lock) {
    return LockFolder(watched.Path(), lock, Language::kEnglish).empty();
  });
  ASSERT_TRUE(other.Taken());

  StationLock lock;
  EXPECT_EQ(LockFolder(link, &lock, Language::kEnglish),
            link + " is used by another station (PID " + std::to_string(other.Pid()) + ")");
  StationLock otherFolder;
  EXPECT_EQ(LockFolder(elsewhere.Path(), &otherFolder, Language::kEnglish), "");
  other.Kill();
  EXPECT_EQ(LockFolder(link, &lock, Language::kEnglish), "");
}

// A lock file made by one user is locked by another, who may only read it: the file is made
// 0644 whatever the umask. That holder cannot write its PID, and the PID left by a holder that
// has gone is not named.
TEST_F(StationLocks, LockFileOfAnotherUserIsLockedReadOnly) {
  const dev_t device = makedev(240, 7);
  const mode_t umaskBefore = umask(077);
  StationLock first;
  const StationLock::Result taken = first.LockDevice(device);
  umask(umaskBefore);
  ASSERT_EQ(taken.outcome, StationLock::Outcome::kTaken);
  struct stat info {};
  ASSERT_EQ(stat(taken.file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(Contents(taken.file), std::to_string(getpid()) + "\n");
  first.Release();
  EXPECT_EQ(Contents(taken.file), "") << "no PID is left by a holder that let go";

  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  std::ofstream(taken.file) << gone << "\n";

  // Another user: as root, the station runs as nobody; otherwise the file is made read-only.
  std::function<void()> becomeAnotherUser = [] {};
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(locks_.Path().c_str(), 01777), 0);
    becomeAnotherUser = [] {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    };
  } else {
    ASSERT_EQ(chmod(taken.file.c_str(), 0444), 0);
  }
  OtherStation other(
      [&](StationLock* lock) {
        return lock->LockDevice(device).outcome == StationLock::Outcome::kTaken;
      },
      becomeAnotherUser);
  ASSERT_TRUE(other.Taken());

  StationLock second;
  const StationLock::Result held = second.LockDevice(device);
  EXPECT_EQ(held.outcome, StationLock::Outcome::kHeld);
  EXPECT_EQ(held.holder, 0) << "the PID of a holder that has gone";
  EXPECT_EQ(Contents(taken.file), std::to_string(gone) + "\n");
  other.Kill();
  EXPECT_EQ(second.LockDevice(device).outcome, StationLock::Outcome::kTaken);
}

// The station starts a worker program for every run: the lock must not go on with it.
TEST_F(StationLocks, StartedProgramsHoldNoLock) {
  const dev_t device = makedev(240, 8);
  StationLock lock;
  ASSERT_EQ(lock.LockDevice(device).outcome, StationLock::Outcome::kTaken);
  pid_t sleeper = 0;
  const char* argv[] = {"sleep", "30", nullptr};
  ASSERT_EQ(posix_spawnp(&sleeper, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  lock.Release();
  OtherStation other([&](StationLock* taking) {
    return taking->LockDevice(device).outcome == StationLock::Outcome::kTaken;
  });
  EXPECT_TRUE(other.Taken());
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
}

// A worker is forked before its program starts: until then it holds copies of the station's
// descriptors. A lock let go meanwhile (its unit pulled, the next one plugged in) goes at once.
TEST_F(StationLocks, LockLetGoWhileAWorkerIsForkedGoesAtOnce) {
  const dev_t device = makedev(240, 9);
  StationLock lock;
  ASSERT_EQ(lock.LockDevice(device).outcome, StationLock::Outcome::kTaken);
  const pid_t forked = fork();
  if (forked == 0) {
    for (;;) pause();
  }
  ASSERT_GT(forked, 0);
  lock.Release();
  StationLock again;
  EXPECT_EQ(again.LockDevice(device).outcome, StationLock::Outcome::kTaken);
  kill(forked, SIGKILL);
  waitpid(forked, nullptr, 0);
}

TEST_F(StationLocks, LockDirectoryThatCannotBeUsed) {
  setenv("Q57TM3DL_LOCK_DIR", (locks_ / "missing").c_str(), 1);
  PseudoTerminal port;
  StationLock lock;
  const std::string error = LockPort(port.Path(), &lock, Language::kEnglish);
  EXPECT_EQ(error.rfind("cannot lock " + port.Path() + " (" + locks_.Path() + "/missing/", 0), 0u)
      << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(lock.Held());
  unsetenv("Q57TM3DL_LOCK_DIR");
  EXPECT_EQ(LockDirectory(), "/run/lock");
}

}  // namespace
}  // namespace cli::station
