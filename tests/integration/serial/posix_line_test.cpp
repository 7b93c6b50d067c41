// The POSIX driver under the real serial, modem and packet code, on a pseudo-terminal. Only
// pseudo-terminals are used: no test maps or opens a real serial port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/string_table.h"
#include "modem/at_command.h"
#include "protocol/device_packet.h"
#include "serial/clock.h"
#include "serial/com_port.h"
#include "serial/line_posix.h"
#include "serial/receive.h"
#include "tests/integration/serial/pty_peer.h"

namespace {

using namespace std::chrono_literals;

std::string Pattern(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(char((i * 7 + i / 256) & 0xFF));
  return bytes;
}

// Reads `expected.size()` bytes one by one, each within 2 s, and compares them with `expected`.
void ExpectToRead(const std::string& expected) {
  std::string got;
  while (got.size() < expected.size()) {
    const int byte = ReadByteTimed(2000);
    ASSERT_GE(byte, 0) << "after " << got.size() << " bytes";
    got.push_back(char(byte));
  }
  EXPECT_TRUE(got == expected);
}

class PosixLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    LineClearPortMap();
    MarkComPortClosed();
    ASSERT_TRUE(LineMapPort("COM1", peer_.path().c_str()));
  }
  void TearDown() override {
    CloseComPort();
    LineClearPortMap();
  }
  void Open() { ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK); }

  PtyPeer peer_;
};

TEST_F(PosixLineTest, OpensAndConfiguresThePort) {
  const auto before = std::chrono::steady_clock::now();
  Open();
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);  // the DSR settling time
  EXPECT_TRUE(IsComPortOpen());
  EXPECT_EQ(IsDsrOn(), -1);  // a pseudo-terminal has no modem lines: accepted as DSR on

  termios settings{};
  ASSERT_EQ(tcgetattr(peer_.master(), &settings), 0);  // the master reads the slave's settings
  EXPECT_EQ(cfgetospeed(&settings), speed_t(B115200));
  EXPECT_EQ(cfgetispeed(&settings), speed_t(B115200));
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
  EXPECT_NE(settings.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
  EXPECT_NE(settings.c_cflag & CREAD, 0u);
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
}

TEST_F(PosixLineTest, ResetExchange) {
  peer_.Answer("atz1\r", "atz1\r\r\nOK\r\n");
  Open();
  EXPECT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK);
  EXPECT_EQ(peer_.Received(), "atz1\r");
}

TEST_F(PosixLineTest, IdentificationQuery) {
  peer_.Answer("ati4\r", "ati4\r\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n");
  Open();
  char info[128] = "";
  EXPECT_EQ(QueryStringCommand(STR_CMD_IDENTIFY, info, 3000), AT_OK);
  EXPECT_STREQ(info, "Q-VARD Q-57TM3");
}

TEST_F(PosixLineTest, SilenceTimesOut) {
  Open();
  EXPECT_EQ(SendCommand("atz1", 100), AT_TIMEOUT);
  EXPECT_EQ(ReadByteTimed(20), -1);
}

TEST_F(PosixLineTest, PacketsArriveWhole) {
  Open();
  // XON and XOFF bytes inside a packet must reach the reader: no software flow control.
  peer_.Send("OK\r\n\x1B\x41\x11\x1B\x75\x03\x61\x1B\x1B\x13\x1B\x94");
  EXPECT_EQ(ReadDevicePacket(7000), 0x41);
  EXPECT_EQ(gDevicePacket.count, 1);
  EXPECT_EQ(gDevicePacket.bytes[0], 0x11);
  EXPECT_EQ(ReadDevicePacket(7000), 0x75);
  EXPECT_EQ(gDevicePacket.count, 5);
  EXPECT_EQ(gDevicePacket.bytes[4], 0x13);
  EXPECT_EQ(ReadDevicePacket(7000), PKT_DONE);
}

TEST_F(PosixLineTest, EveryByteValuePassesBothWaysUnchanged) {
  Open();
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  WriteBytes(reinterpret_cast<const std::uint8_t*>(all.data()), std::int32_t(all.size()));
  ASSERT_TRUE(peer_.WaitReceived(all.size(), 2s));
  EXPECT_TRUE(peer_.Received() == all);

  peer_.Send(all);
  std::string got;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int byte = ReadByteTimed(2000);
    ASSERT_GE(byte, 0) << "after " << i << " bytes";
    got.push_back(char(byte));
  }
  EXPECT_TRUE(got == all);
}

TEST_F(PosixLineTest, FloodIsReadWithoutLoss) {
  Open();
  const std::string flood = Pattern(20000);
  peer_.Send(flood);
  ExpectToRead(flood);
}

// More than the ring holds piles up before the reader looks: the rest waits in the driver.
TEST_F(PosixLineTest, FloodWaitingBeyondTheRingIsNotLost) {
  Open();
  const std::string flood = Pattern(12000);
  peer_.Send(flood);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (RxCount() < RX_RING_SIZE - 1 && std::chrono::steady_clock::now() < end) {
    usleep(1000);
  }
  ASSERT_EQ(RxCount(), RX_RING_SIZE - 1);
  usleep(50000);
  EXPECT_EQ(RxCount(), RX_RING_SIZE - 1);
  ExpectToRead(flood);
}

TEST_F(PosixLineTest, WritesGoOutInOrderAndFlushed) {
  Open();
  WriteText("atz1\r");
  const std::uint8_t record[] = {'S', '1', '\n', 0x00, '\r', '\n'};
  WriteBytes(record, 6);
  WriteByte(0x1B);
  WriteByte(0x91);
  FlushComPort();
  ASSERT_TRUE(peer_.WaitReceived(13, 2s));
  EXPECT_EQ(peer_.Received(), std::string("atz1\rS1\n\0\r\n\x1B\x91", 13));
}

TEST_F(PosixLineTest, ASecondOpenOfThePortFails) {
  Open();
  EXPECT_EQ(LineOpenError("COM1"), 0);
  EXPECT_EQ(LineOpen("COM1"), LINE_INVALID);
  // Why it failed: another holder (here the first open) has it locked.
  EXPECT_EQ(LineOpenError("COM1"), EWOULDBLOCK);
  CloseComPort();
  const LineHandle again = LineOpen("COM1");
  EXPECT_NE(again, LINE_INVALID);
  EXPECT_EQ(LineOpenError("COM1"), 0);
  LineClose(again);
}

TEST_F(PosixLineTest, ResetComBuffersPurgesTheDriver) {
  Open();
  peer_.Send("stale bytes");
  // Wait until the driver holds them all (without moving them into the ring).
  std::uint32_t errors = 0;
  std::uint32_t queued = 0;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end &&
         (!LineClearError(ComPortHandle(), &errors, &queued) || queued < 11)) {
    usleep(1000);
  }
  ASSERT_EQ(queued, 11u);
  ResetComBuffers();
  EXPECT_EQ(ReadByteTimed(50), -1);
  peer_.Send("Z");
  EXPECT_EQ(ReadByteTimed(2000), 'Z');
}

TEST_F(PosixLineTest, OnlyMappedTerminalsOpen) {
  EXPECT_EQ(OpenComPort(115200, 1), COM_OPEN_FAILED);  // COM2 is not mapped
  // A path that names a terminal when it is mapped and /dev/null when it is opened.
  char dir[] = "/tmp/q57-map-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/port";
  ASSERT_EQ(symlink(peer_.path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(LineMapPort("COM2", link.c_str()));
  unlink(link.c_str());
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  EXPECT_EQ(OpenComPort(115200, 1), COM_OPEN_FAILED);
  EXPECT_EQ(LineOpenError("COM2"), ENOTTY);
  unlink(link.c_str());
  rmdir(dir);
  LineClearPortMap();
  EXPECT_EQ(OpenComPort(115200, 0), COM_OPEN_FAILED);  // the map is gone
}

TEST(PosixPortMapTest, RefusesAnythingButATerminal) {
  PtyPeer terminal;
  ASSERT_TRUE(terminal.ok());
  char dir[] = "/tmp/q57-map-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/plain";
  const std::string fifo = std::string(dir) + "/fifo";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_FALSE(LineMapPort("COM1", file.c_str()));
  EXPECT_FALSE(LineMapPort("COM1", fifo.c_str()));
  EXPECT_FALSE(LineMapPort("COM1", dir));
  EXPECT_FALSE(LineMapPort("COM1", (std::string(dir) + "/missing").c_str()));
  EXPECT_FALSE(LineMapPort("COM1", std::string(600, 'x').c_str()));
  EXPECT_FALSE(LineMapPort("COM1", nullptr));
  // Character devices of other drivers, judged without opening them.
  EXPECT_FALSE(LineMapPort("COM1", "/dev/null"));
  EXPECT_FALSE(LineMapPort("COM1", "/dev/zero"));
  // Terminals that are no line to a device: our own, the pseudo-terminal multiplexer.
  EXPECT_FALSE(LineMapPort("COM1", "/dev/tty"));
  EXPECT_FALSE(LineMapPort("COM1", "/dev/ptmx"));
  EXPECT_FALSE(LineMapPort(nullptr, terminal.path().c_str()));
  EXPECT_FALSE(LineMapPort("COM11", terminal.path().c_str()));
  EXPECT_FALSE(LineMapPort("LPT1", terminal.path().c_str()));
  EXPECT_TRUE(LineMapPort("COM10", terminal.path().c_str()));
  LineClearPortMap();

  unlink(file.c_str());
  unlink(fifo.c_str());
  rmdir(dir);
}

}  // namespace

namespace {

struct CountCase {
  LineErrorCounts after;
  std::uint32_t errors;
};

class PosixErrorCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(PosixErrorCountTest, EachChangedCounterReportsItsError) {
  const LineErrorCounts before{5, 5, 5, 5, 5};
  EXPECT_EQ(LineErrorsBetween(before, GetParam().after), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, PosixErrorCountTest,
    ::testing::Values(CountCase{{5, 5, 5, 5, 5}, 0u},
                      CountCase{{6, 5, 5, 5, 5}, LINE_ERROR_FRAMING},
                      CountCase{{5, 7, 5, 5, 5}, LINE_ERROR_OVERRUN},
                      CountCase{{5, 5, 6, 5, 5}, LINE_ERROR_PARITY},
                      CountCase{{5, 5, 5, 6, 5}, LINE_ERROR_BREAK},
                      CountCase{{5, 5, 5, 5, 9}, LINE_ERROR_RX_OVERFLOW},
                      CountCase{{6, 6, 5, 5, 5}, LINE_ERROR_FRAMING | LINE_ERROR_OVERRUN},
                      CountCase{{4, 5, 5, 5, 5}, LINE_ERROR_FRAMING}));  // a counter that wrapped

}  // namespace

namespace {

// COM1 opened on a new pseudo-terminal; `master` is the device's side, left to the test to close.
void OpenComPortOnNewPty(int* master) {
  *master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(*master, 0);
  ASSERT_EQ(grantpt(*master), 0);
  ASSERT_EQ(unlockpt(*master), 0);
  LineClearPortMap();
  MarkComPortClosed();
  ASSERT_TRUE(LineMapPort("COM1", ptsname(*master)));
  ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
}

}  // namespace

// A peer that has not read yet still gets every flushed byte after the port closes: on a
// pseudo-terminal the bytes are already in the peer's receive buffer, as on a wire.
TEST(PosixPurgeTest, ClosingKeepsWhatWasSentToAPeerThatReadsLater) {
  int master = -1;
  ASSERT_NO_FATAL_FAILURE(OpenComPortOnNewPty(&master));

  const std::string line = "S00600004844521B\r\n";
  WriteBytes(reinterpret_cast<const std::uint8_t*>(line.data()), std::int32_t(line.size()));
  CloseComPort();
  LineClearPortMap();

  char got[64] = {};
  const ssize_t n = read(master, got, sizeof got);
  close(master);
  EXPECT_EQ(std::string(got, n > 0 ? std::size_t(n) : 0), line);
}

// A device that has gone: the write into its line fails and is reported, not taken as sent.
TEST(PosixWriteTest, AWriteIntoALineWhosePeerHasGoneFails) {
  int master = -1;
  ASSERT_NO_FATAL_FAILURE(OpenComPortOnNewPty(&master));
  const std::string line = "S00600004844521B\r\n";
  EXPECT_EQ(
      WriteBytes(reinterpret_cast<const std::uint8_t*>(line.data()), std::int32_t(line.size())),
      WRITE_OK);

  close(master);
  EXPECT_EQ(
      WriteBytes(reinterpret_cast<const std::uint8_t*>(line.data()), std::int32_t(line.size())),
      WRITE_FAILED);
  EXPECT_EQ(WriteText("atz1\r"), WRITE_FAILED);
  EXPECT_EQ(WriteByte(0x1B), WRITE_FAILED);
  CloseComPort();
  LineClearPortMap();
}

namespace {

// Ends the process with a message when `ok` is false (the stop tests run in a child process).
void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::_Exit(1);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A device that reads nothing: a 64 KB write blocks once the line is full. A stop requested from
// a signal handler 200 ms later ends it, and every wait after it returns at once, though each
// would take seconds.
void StopEndsABlockedWriteAndEveryWait() {
  Require(LinePrepareStop(), "the stop's descriptor");
  struct sigaction action {};
  action.sa_handler = [](int) { LineRequestStop(); };
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  Require(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0, "a pseudo-terminal");
  LineClearPortMap();
  MarkComPortClosed();
  Require(LineMapPort("COM1", ptsname(master)), "the port map");
  Require(OpenComPort(115200, 0) == COM_OPEN_OK, "the port opens");

  itimerval timer{};
  timer.it_value.tv_usec = 200000;
  setitimer(ITIMER_REAL, &timer, nullptr);
  const auto start = std::chrono::steady_clock::now();
  const std::string bytes(65536, 'S');
  Require(WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     std::int32_t(bytes.size())) == WRITE_FAILED,
          "the blocked write fails");
  Require(LineStopRequested(), "the stop was requested");
  Require(SecondsSince(start) < 1.0, "the blocked write ended at the stop");

  const auto waits = std::chrono::steady_clock::now();
  Require(ReadByteTimed(7000) == -1, "a timed read ends without a byte");
  char line[64];
  Require(ReadLineTimed(line, 60, 3000) == -1, "a line read ends without a line");
  StartTimer();
  Require(ElapsedMs() >= 30000, "a timer started after the stop has run out at its next look");
  ClockSleepMs(5000);
  Require(WriteText("atz1\r") == WRITE_FAILED, "a write fails");
  Require(FlushComPort() == WRITE_NOT_FLUSHED, "a flush fails");
  CloseComPort();
  Require(OpenComPort(115200, 0) == COM_OPEN_FAILED, "the port no longer opens");
  Require(SecondsSince(waits) < 0.5, "every wait after the stop returned at once");
  close(master);
  std::_Exit(0);
}

// Run in a child process: a stop cannot be taken back.
TEST(PosixStopTest, AStopEndsABlockedWriteAndEveryWaitAtOnce) {
  EXPECT_EXIT(StopEndsABlockedWriteAndEveryWait(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The waits of a timed read between two empty polls. Each case runs in a process of its own (a
// stop cannot be taken back, and the clock's rate is read once), whose alarm ends a wait that
// never returns. A helper thread waits until the reading thread sleeps (its state in /proc),
// then acts: a read that yielded in a loop, or returned at once, is never seen asleep. The reader
// does not sleep anywhere else while the helper looks.
enum class Wait { kByte, kLine, kBetweenRepaints };
enum class WhenAsleep { kNothing, kSendLine, kRequestStop };

struct WaitCase {
  const char* name;
  Wait wait;
  std::uint32_t ms;
  bool peerGone;  // the device's side of the line is closed before the read
  WhenAsleep action;
  int expected;  // the read's result; for kBetweenRepaints, RxCount() after the wait
  std::uint32_t clockScale;
};

constexpr std::uint32_t kHour = 3600000;

// True once the thread `tid` of this process sleeps; false if it has not before `returned` or
// within 10 s.
bool WaitUntilAsleep(pid_t tid, const std::atomic<bool>& returned) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!returned && std::chrono::steady_clock::now() < end) {
    char text[512] = {};
    const int fd = open(path.c_str(), O_RDONLY);
    const ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) close(fd);
    const char* state = n > 0 ? std::strrchr(text, ')') : nullptr;
    if (state != nullptr && state[1] == ' ' && state[2] == 'S') return true;
    usleep(1000);
  }
  return false;
}

void RunWaitCase(const WaitCase& c) {
  alarm(30);  // only a wait that never ends takes this long
  if (c.clockScale > 1) setenv("Q57_TEST_CLOCK_SCALE", std::to_string(c.clockScale).c_str(), 1);
  Require(LinePrepareStop(), "the stop's descriptor");
  struct sigaction action {};
  action.sa_handler = [](int) { LineRequestStop(); };
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
  int master = -1;
  OpenComPortOnNewPty(&master);
  Require(IsComPortOpen(), "the port opens");
  if (c.peerGone) close(master);
  Require(!c.peerGone || c.action != WhenAsleep::kSendLine, "a case that can be played");

  const pid_t reader = gettid();
  std::atomic<bool> readReturned{false};
  std::atomic<bool> helperDone{false};
  bool sawItAsleep = c.action == WhenAsleep::kNothing;
  std::thread helper([&] {
    if (c.action != WhenAsleep::kNothing) {
      sawItAsleep = WaitUntilAsleep(reader, readReturned);
      if (c.action == WhenAsleep::kSendLine) {
        Require(write(master, "OK\r\n", 4) == 4, "the device's line is written");
      } else {
        kill(getpid(), SIGUSR1);
      }
    }
    helperDone = true;
  });
  int result = -2;
  char line[64];
  switch (c.wait) {
    case Wait::kByte:
      result = ReadByteTimed(c.ms);
      break;
    case Wait::kLine:
      result = ReadLineTimed(line, 60, c.ms);
      break;
    case Wait::kBetweenRepaints:
      LineWaitForInputBetweenRepaints(ComPortHandle(), c.ms);
      result = RxCount();
      break;
  }
  readReturned = true;
  // Awake until the helper has looked: a join would sleep.
  while (!helperDone) sched_yield();
  helper.join();
  Require(sawItAsleep, "the reader slept while it waited");
  if (result != c.expected) {
    std::fprintf(stderr, "the read gave %d, not %d\n", result, c.expected);
    std::_Exit(1);
  }
  // A read that timed out waited its whole time-out first (the timer is the read's own).
  if (c.expected < 0 && c.action == WhenAsleep::kNothing) {
    Require(ElapsedMs() >= c.ms, "the time-out was kept");
  }
  std::_Exit(0);
}

class PosixWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PosixWaitTest, ATimedReadSleepsUntilAByteItsTimeOutOrAStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWaitCase(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, PosixWaitTest,
    ::testing::Values(
        WaitCase{"byte_arrives", Wait::kByte, kHour, false, WhenAsleep::kSendLine, 'O', 1},
        WaitCase{"line_arrives", Wait::kLine, kHour, false, WhenAsleep::kSendLine, 5, 1},
        WaitCase{"byte_arrives_between_repaints", Wait::kBetweenRepaints, kHour, false,
                 WhenAsleep::kSendLine, 4, 1},
        WaitCase{"stop_ends_a_byte_read", Wait::kByte, kHour, false, WhenAsleep::kRequestStop, -1,
                 1},
        WaitCase{"stop_ends_a_line_read", Wait::kLine, kHour, false, WhenAsleep::kRequestStop, -1,
                 1},
        WaitCase{"stop_ends_the_wait_between_repaints", Wait::kBetweenRepaints, kHour, false,
                 WhenAsleep::kRequestStop, 0, 1},
        // A line whose other side has gone reports itself ready for good: the read still sleeps.
        WaitCase{"peer_gone_read_sleeps", Wait::kByte, kHour, true, WhenAsleep::kRequestStop, -1,
                 1},
        WaitCase{"peer_gone_time_out_kept", Wait::kByte, 60000, true, WhenAsleep::kNothing, -1,
                 100},
        // 60 s of a clock that runs 100 times as fast pass in 0.6 s; unscaled, the alarm ends it.
        WaitCase{"scaled_clock_time_out_kept", Wait::kByte, 60000, false, WhenAsleep::kNothing, -1,
                 100},
        WaitCase{"scaled_clock_line_time_out_kept", Wait::kLine, 60000, false, WhenAsleep::kNothing,
                 -1, 100},
        WaitCase{"time_out_0_byte", Wait::kByte, 0, false, WhenAsleep::kNothing, -1, 1},
        WaitCase{"time_out_0_line", Wait::kLine, 0, false, WhenAsleep::kNothing, -1, 1},
        WaitCase{"time_out_0_between_repaints", Wait::kBetweenRepaints, 0, false,
                 WhenAsleep::kNothing, 0, 1}),
    [](const ::testing::TestParamInfo<WaitCase>& param) { return std::string(param.param.name); });

}  // namespace
