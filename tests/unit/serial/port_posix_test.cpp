// What an open's errno means to the user of a port.
#include <gtest/gtest.h>

#include <cerrno>

#include "serial/port_posix.h"

namespace {

TEST(SerialOpenErrorKind, GroupsAnOpensErrnoByItsMeaning) {
  const struct {
    int error;
    int kind;
  } cases[] = {
      {EACCES, EACCES},      // the device's mode
      {EPERM, EACCES},       // a device cgroup or a security module
      {EBUSY, EBUSY},        // another program has it in exclusive mode (TIOCEXCL)
      {EWOULDBLOCK, EBUSY},  // another of our programs holds its lock
      {ENOENT, ENOENT},      // the node has gone
      {ENXIO, ENOENT},       // the node is left, its device gone (an adapter pulled)
      {ENODEV, ENOENT},      // the same, as some drivers say it
      {ENOTTY, ENOTTY},      // no serial port
      {EIO, EIO},            // anything else as it is
      {EMFILE, EMFILE},      // too many open files
      {0, 0},                // no failure
  };
  for (const auto& c : cases) EXPECT_EQ(SerialOpenErrorKind(c.error), c.kind) << c.error;
}

}  // namespace
