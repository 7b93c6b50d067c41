// The terminal-driver list lookup that decides, without opening a path, whether it can be a line.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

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
    "unknown              /dev/tty        4 1-63 console\n";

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
  EXPECT_NE(IsTerminalDevice(makedev(1, 3)), TTY_DEVICE_YES);
}

}  // namespace
