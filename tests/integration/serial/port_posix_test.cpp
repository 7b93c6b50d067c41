// Opening and setting up a port as the driver and the station's probe both do, on a
// pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "serial/port_posix.h"

namespace {

// Checks how a port is opened and set up by asking the kernel for the resulting state, not by the
// return value alone. The fixture gives each test a fresh pseudo-terminal and holds its master
// side open while the test opens the other side by path. That descriptor then goes to
// SerialApplySettings, and flags and termios are read back.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // ptsname returns a static buffer, so the name is copied.
    path_ = ptsname(master_);
  }
  void TearDown() override { close(master_); }

  int master_ = -1;
  std::string path_;
};

TEST_F(SerialPortTest, OpensForOurUseAlone) {
  // Starts at -1 so that the 0 below shows the successful open wrote it.
  int error = -1;
  const int fd = SerialOpenExclusive(path_.c_str(), &error);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(SerialIsPseudoTerminal(fd));
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int exclusive = 0;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "TIOCEXCL";
  // Locked: a second open by one of our programs is turned away.
  EXPECT_EQ(SerialOpenExclusive(path_.c_str(), &error), -1);
  EXPECT_EQ(error, EWOULDBLOCK);
  close(fd);
  // Closing the descriptor gave up the lock, so the same path opens again.
  const int again = SerialOpenExclusive(path_.c_str(), &error);
  EXPECT_GE(again, 0);
  close(again);
  EXPECT_FALSE(SerialIsPseudoTerminal(-1));
}

TEST_F(SerialPortTest, SetsTheDevicesLineWithOrWithoutHangUpOnClose) {
  int error = 0;
  const int fd = SerialOpenExclusive(path_.c_str(), &error);
  ASSERT_GE(fd, 0);
  for (const bool hangUp : {true, false}) {
    // Settings a terminal might come with are all undone.
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    // Left on, IXON would swallow bytes 0x11 and 0x13, and ICRNL would turn 0x0D into 0x0A.
    before.c_iflag |= IXON | ICRNL;
    before.c_lflag |= ICANON | ECHO;
    before.c_cflag |= PARENB | CSTOPB;
    before.c_cflag ^= HUPCL;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);

    ASSERT_TRUE(SerialApplySettings(fd, 115200, hangUp));
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B115200);
    EXPECT_EQ(cfgetispeed(&after), B115200);
    EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_NE(after.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(after.c_cflag & CLOCAL, 0u);
    EXPECT_NE(after.c_cflag & CREAD, 0u);
    EXPECT_EQ((after.c_cflag & HUPCL) != 0, hangUp);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), 0u);
    // With VMIN and VTIME both 0, read returns at once, even with no byte waiting.
    EXPECT_EQ(after.c_cc[VMIN], 0);
    EXPECT_EQ(after.c_cc[VTIME], 0);
  }
  EXPECT_TRUE(SerialApplySettings(fd, 9600, true));
  EXPECT_FALSE(SerialApplySettings(fd, 12345, true)) << "not a rate of the ladder";
  EXPECT_FALSE(SerialApplySettings(-1, 115200, true));
  close(fd);
}

TEST_F(SerialPortTest, RefusesWhatIsNoSerialPort) {
  int error = 0;
  EXPECT_EQ(SerialOpenExclusive("/dev/null", &error), -1);
  EXPECT_EQ(error, ENOTTY);
  // The multiplexer answers terminal calls too, so refusing it takes more than asking whether it
  // is a terminal.
  EXPECT_EQ(SerialOpenExclusive("/dev/ptmx", &error), -1);
  EXPECT_EQ(error, ENOTTY);
  // A directory gets the same ENOTTY as a wrong device; ENOENT is kept for a name that is absent
  // or null.
  EXPECT_EQ(SerialOpenExclusive("/tmp", &error), -1);
  EXPECT_EQ(error, ENOTTY);
  EXPECT_EQ(SerialOpenExclusive("/dev/no-such-port", &error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(SerialOpenExclusive(nullptr, &error), -1);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
