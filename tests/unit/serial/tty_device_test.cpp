// The terminal-driver list lookup that decides, without opening a path, whether it can be a line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "serial/tty_device_posix.h"

namespace {

// /proc/tty/drivers of a Linux machine with one 8250 port, a console and pseudo-terminals.
constexpr const char* kDrivers =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "/dev/ptmx            /dev/ptmx       5       2 system\n"
    "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial\n"
    "serial               /dev/ttyS       4      64 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
    "unknown              /dev/tty        4 1-63 console\n"
    "acm                  /dev/ttyACM   166 0-255 serial\n"
    "ttyprintk            /dev/ttyprintk   5 3 console\n"
    "hvc                  /dev/hvc      229 0-7 system\n";

struct DeviceCase {
  unsigned int major;
  unsigned int minor;
  int expected;
};

TEST(TtyDriverList, FindsTheDriversDevicesAndNothingElse) {
  const DeviceCase cases[] = {
      {136, 7, TTY_DEVICE_YES},        // a pseudo-terminal slave
      {136, 1048575, TTY_DEVICE_YES},  // the last of a range
      {188, 0, TTY_DEVICE_YES},        // a USB serial adapter
      {4, 64, TTY_DEVICE_YES},         // the one 8250 port (a single minor)
      {4, 65, TTY_DEVICE_NO},          // a port the driver does not have
      {4, 63, TTY_DEVICE_YES},         // a virtual console
      {5, 0, TTY_DEVICE_YES},          // /dev/tty
      {1, 3, TTY_DEVICE_NO},           // /dev/null
      {1, 5, TTY_DEVICE_NO},           // /dev/zero
      {10, 200, TTY_DEVICE_NO},        // a misc device
      {188, 512, TTY_DEVICE_NO},       // past a range
      {13, 64, TTY_DEVICE_NO},         // an input device whose minor a range holds
  };
  for (const DeviceCase& c : cases) {
    EXPECT_EQ(TtyDriverListHas(kDrivers, c.major, c.minor), c.expected)
        << c.major << ":" << c.minor;
  }
}

TEST(TtyDriverList, OnlySerialDriversAndPseudoTerminalSlavesAreSerialPorts) {
  const DeviceCase cases[] = {
      {4, 64, TTY_DEVICE_YES},   // ttyS0
      {188, 3, TTY_DEVICE_YES},  // ttyUSB3
      {166, 0, TTY_DEVICE_YES},  // ttyACM0
      {136, 7, TTY_DEVICE_YES},  // /dev/pts/7
      {5, 0, TTY_DEVICE_NO},     // /dev/tty
      {5, 1, TTY_DEVICE_NO},     // /dev/console
      {5, 2, TTY_DEVICE_NO},     // /dev/ptmx, /dev/pts/ptmx
      {4, 0, TTY_DEVICE_NO},     // /dev/tty0
      {4, 1, TTY_DEVICE_NO},     // /dev/tty1, a virtual console
      {4, 63, TTY_DEVICE_NO},    // the last virtual console
      {128, 7, TTY_DEVICE_NO},   // a pseudo-terminal master
      {5, 3, TTY_DEVICE_NO},     // ttyprintk
      {229, 0, TTY_DEVICE_NO},   // a hypervisor console
      {4, 65, TTY_DEVICE_NO},    // a port the driver does not have
      {1, 3, TTY_DEVICE_NO},     // /dev/null
  };
  for (const DeviceCase& c : cases) {
    EXPECT_EQ(TtyDriverListSerial(kDrivers, c.major, c.minor), c.expected)
        << c.major << ":" << c.minor;
  }
  // A type is a whole field.
  EXPECT_EQ(TtyDriverListSerial("x /dev/x 200 0 serialx\n", 200, 0), TTY_DEVICE_NO);
  EXPECT_EQ(TtyDriverListSerial("x /dev/x 200 0 pty:slave\n", 200, 0), TTY_DEVICE_YES);
  EXPECT_EQ(TtyDriverListSerial("x /dev/x 200 0 serial", 200, 0), TTY_DEVICE_YES);
}

TEST(TtyDriverList, LinesItCannotReadCoverNothing) {
  EXPECT_EQ(TtyDriverListHas("", 136, 0), TTY_DEVICE_NO);
  EXPECT_EQ(TtyDriverListHas("pty_slave /dev/pts\n", 136, 0), TTY_DEVICE_NO);
  EXPECT_EQ(TtyDriverListHas("pty_slave /dev/pts x136 0-9 pty\n", 136, 0), TTY_DEVICE_NO);
  EXPECT_EQ(TtyDriverListHas("pty_slave /dev/pts 136 0- pty\n", 136, 0), TTY_DEVICE_NO);
  EXPECT_EQ(TtyDriverListHas("pty_slave /dev/pts 99999999999 0 pty\n", 136, 0), TTY_DEVICE_NO);
  // A last line without its newline still counts.
  EXPECT_EQ(TtyDriverListHas("bad line\npty_slave /dev/pts 136 0-9 pty", 136, 9), TTY_DEVICE_YES);
}

TEST(TtyDriverList, TheRunningKernelKnowsItsNullDeviceIsNoTerminal) {
  // makedev(1, 3) is /dev/null on every Linux.
  EXPECT_NE(IsSerialDevice(makedev(1, 3)), TTY_DEVICE_YES);
}

// Paths as the station and the serial driver meet them, judged by stat alone. Terminals that are
// not a line to a device (the station once wrote atz1 onto its own terminal every second) are
// nodes made here with their device numbers, so each is judged whether this machine has it or
// not; nothing is opened.
class SerialPortPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/q57-ttys-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    ASSERT_EQ(mkdir((folder_ + "/pts").c_str(), 0700), 0);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A character device node `name` in the folder; false when nodes cannot be made here.
  bool Node(const std::string& name, unsigned int major, unsigned int minor) {
    return mknod(Path(name).c_str(), S_IFCHR | 0600, makedev(major, minor)) == 0;
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

TEST_F(SerialPortPathTest, TerminalsThatAreNoLineToADeviceAreNoSerialPorts) {
  struct Case {
    const char* name;
    unsigned int major;
    unsigned int minor;
  };
  const Case consoles[] = {
      {"tty", 5, 0},  {"console", 5, 1}, {"ptmx", 5, 2}, {"pts/ptmx", 5, 2},
      {"tty0", 4, 0}, {"tty1", 4, 1},    {"tty7", 4, 7}, {"tty63", 4, 63},
  };
  for (const Case& c : consoles) {
    if (!Node(c.name, c.major, c.minor)) GTEST_SKIP() << "mknod: " << std::strerror(errno);
    EXPECT_EQ(IsSerialPortPath(Path(c.name).c_str()), TTY_DEVICE_NO) << c.name;
  }
  // The same for the machine's own nodes, where it has them.
  for (const char* path :
       {"/dev/tty", "/dev/ptmx", "/dev/pts/ptmx", "/dev/console", "/dev/tty0", "/dev/tty1"}) {
    EXPECT_EQ(IsSerialPortPath(path), TTY_DEVICE_NO) << path;
  }
}

TEST_F(SerialPortPathTest, PseudoTerminalSlavesAndSerialDriversAreSerialPorts) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  ASSERT_EQ(symlink(slave.c_str(), Path("by-path-link").c_str()), 0);
  EXPECT_EQ(IsSerialPortPath(slave.c_str()), TTY_DEVICE_YES) << slave;
  EXPECT_EQ(IsSerialPortPath(Path("by-path-link").c_str()), TTY_DEVICE_YES) << "through a link";
  close(master);

  // A serial driver's node, judged by the running kernel's list (which has ttyS0 as 4:64 wherever
  // the 8250 driver is built in).
  struct stat info {};
  if (stat("/dev/ttyS0", &info) == 0) {
    EXPECT_EQ(IsSerialPortPath("/dev/ttyS0"), TTY_DEVICE_YES);
  }
}

TEST_F(SerialPortPathTest, AnythingButACharacterDeviceIsNone) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  close(open(Path("file").c_str(), O_CREAT | O_WRONLY, 0600));
  for (const std::string& path : {Path("fifo"), Path("file"), Path("missing"), folder_,
                                  std::string("/dev/null"), std::string("/dev/zero")}) {
    EXPECT_EQ(IsSerialPortPath(path.c_str()), TTY_DEVICE_NO) << path;
  }
  EXPECT_EQ(IsSerialPortPath(nullptr), TTY_DEVICE_NO);
}

}  // namespace
