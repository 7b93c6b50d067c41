/*
 * Checks how the port is opened, configured and closed by running the real port functions against
 * a fake driver with its own clock. A test scripts the fake port, makes its calls, then compares
 * the returned codes and the port's state with the trace, the text of the driver calls in the
 * order they were made. The fixture resets the fake before each test, so a script has to run
 * inside the test body. Tests that start from OpenCom1 see a trace without the open's own calls,
 * because that helper clears them.
 */
#include <climits>
#include <functional>
#include <string>

#include "tests/unit/serial/serial_fixture.h"

namespace {

// A request is rounded up to a standard rate and held within 1200 to 115200: 1201 gives 2400,
// while -1 gives 1200 and 115201 stays at 115200.
struct LadderCase {
  std::int32_t requested;
  std::int32_t expected;
};

class LadderTest : public ::testing::TestWithParam<LadderCase> {};

TEST_P(LadderTest, RaisesToTheNextStandardRate) {
  EXPECT_EQ(LadderRate(GetParam().requested), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LadderTest,
    ::testing::Values(LadderCase{INT_MIN, 1200}, LadderCase{-1, 1200}, LadderCase{0, 1200},
                      LadderCase{1200, 1200}, LadderCase{1201, 2400}, LadderCase{2400, 2400},
                      LadderCase{2401, 4800}, LadderCase{4800, 4800}, LadderCase{4801, 9600},
                      LadderCase{9600, 9600}, LadderCase{9601, 19200}, LadderCase{19200, 19200},
                      LadderCase{19201, 38400}, LadderCase{38400, 38400}, LadderCase{38401, 57600},
                      LadderCase{57600, 57600}, LadderCase{57601, 115200},
                      LadderCase{115200, 115200}, LadderCase{115201, 115200},
                      LadderCase{INT_MAX, 115200}));

// Indexes count from zero, so index 3 is COM4, and both neighbours of the range 0 to 9 give null.
TEST(PortNameTest, TenNamesAndNothingOutside) {
  EXPECT_STREQ(PortName(0), "COM1");
  EXPECT_STREQ(PortName(3), "COM4");
  EXPECT_STREQ(PortName(9), "COM10");
  EXPECT_EQ(PortName(-1), nullptr);
  EXPECT_EQ(PortName(10), nullptr);
}

TEST_F(SerialTest, OpenConfiguresRaisesDtrAndTestsDsr300MsLater) {
  fake::FakePort& port = fake::Port("COM1");
  // A start other than zero shows that the wait is relative: DTR is raised at 1000 and DSR is read
  // at 1300.
  fake::ClockReset(1000);
  ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
  // The second purge comes after the DSR check, so bytes that arrived during the 300 ms wait are
  // thrown away too.
  EXPECT_EQ(fake::Trace(true),
            "@1000 open:COM1 @1000 mask:0 @1000 queues:4096/4096 @1000 purge @1000 timeouts "
            "@1000 settings:115200 @1000 dtr:1 @1300 dsr:on @1300 purge");
  EXPECT_TRUE(IsComPortOpen());
  EXPECT_EQ(ComPortHandle(), port.handle());
  EXPECT_TRUE(port.dtr());
  EXPECT_EQ(port.baud(), 115200);
}

TEST_F(SerialTest, OpenAppliesTheLadderRate) {
  fake::FakePort& port = fake::Port("COM2");
  ASSERT_EQ(OpenComPort(9000, 1), COM_OPEN_OK);
  EXPECT_EQ(port.baud(), 9600);
}

// The script prepares the fake before the open. An empty trace means the open failed without
// reaching the driver at all.
struct OpenFailureCase {
  const char* label;
  std::function<void()> script;
  int index;
  int expected;
  const char* trace;
};

class OpenFailureTest : public SerialTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailureTest, LeavesNothingOpen) {
  const OpenFailureCase& c = GetParam();
  c.script();
  EXPECT_EQ(OpenComPort(115200, c.index), c.expected);
  EXPECT_EQ(fake::Trace(true), c.trace);
  EXPECT_FALSE(IsComPortOpen());
  for (const char* name : {"COM1", "COM10"}) {
    // The lookup may give null, since a case need not have set up either port.
    if (fake::FakePort* port = fake::FindPort(name)) {
      EXPECT_FALSE(port->isOpen()) << name;
      EXPECT_FALSE(port->dtr()) << name;
    }
  }
  // Nothing of the failed port may be used afterwards.
  EXPECT_EQ(ComPortHandle(), LINE_INVALID);
}

// Once the port has been opened, a failure has to undo it: DTR is lowered, the mask cleared and
// the handle closed, in that order. Only a DSR that reads as off gives COM_OPEN_NO_DSR; the other
// failures share COM_OPEN_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"IndexBelowRange", [] { fake::Port("COM1"); }, -1, COM_OPEN_FAILED, ""},
        OpenFailureCase{"IndexAboveRange", [] { fake::Port("COM10"); }, 10, COM_OPEN_FAILED, ""},
        OpenFailureCase{"NoSuchPort", [] {}, 0, COM_OPEN_FAILED, "@0 open-failed:COM1"},
        OpenFailureCase{"PortMissing", [] { fake::Port("COM1").exists = false; }, 0,
                        COM_OPEN_FAILED, "@0 open-failed:COM1"},
        OpenFailureCase{"PortInUse", [] { fake::Port("COM1").openFails = true; }, 0,
                        COM_OPEN_FAILED, "@0 open-failed:COM1"},
        OpenFailureCase{"SettingsRefused", [] { fake::Port("COM1").refuseSettings = true; }, 0,
                        COM_OPEN_FAILED,
                        "@0 open:COM1 @0 mask:0 @0 queues:4096/4096 @0 purge @0 timeouts "
                        "@0 settings-refused:115200 @0 dtr:0 @0 mask:0 @0 close"},
        OpenFailureCase{"DsrOff", [] { fake::Port("COM1").dsr = fake::Dsr::kOff; }, 0,
                        COM_OPEN_NO_DSR,
                        "@0 open:COM1 @0 mask:0 @0 queues:4096/4096 @0 purge @0 timeouts "
                        "@0 settings:115200 @0 dtr:1 @300 dsr:off @300 dtr:0 @300 mask:0 "
                        "@300 close"}),
    LabelOf());

// IsDsrOn has three results: 1, 0 and -1 for a status that can't be read. The open refuses only on
// 0, so a port without a readable status can still be used.
TEST_F(SerialTest, UnreadableModemStatusCountsAsDsrOn) {
  fake::FakePort& port = fake::Port("COM1");
  port.dsr = fake::Dsr::kUnreadable;
  EXPECT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
  EXPECT_TRUE(IsComPortOpen());
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(IsDsrOn(), -1);
}

TEST_F(SerialTest, IsDsrOnReadsTheModemStatus) {
  fake::FakePort& port = OpenCom1();
  EXPECT_EQ(IsDsrOn(), 1);
  port.dsr = fake::Dsr::kOff;
  EXPECT_EQ(IsDsrOn(), 0);
}

TEST_F(SerialTest, SetDtrRaisesAndLowers) {
  fake::FakePort& port = OpenCom1();
  EXPECT_EQ(SetDtr(0), 1);
  EXPECT_FALSE(port.dtr());
  // Any non-zero argument should raise the line; 7 reaches the driver as 1. The returned 1 reports
  // success, not the level, as SetDtr(0) returns it too.
  EXPECT_EQ(SetDtr(7), 1);
  EXPECT_TRUE(port.dtr());
  EXPECT_EQ(fake::Trace(), "dtr:0 dtr:1");
}

TEST_F(SerialTest, CloseInOrderAndOnlyOnce) {
  fake::FakePort& port = OpenCom1();
  // Idle status queries are normally left out of the trace. Logging them makes the query at the
  // start of the close visible as clear-error:0/0.
  fake::LogIdlePolls(true);
  CloseComPort();
  EXPECT_EQ(fake::Trace(), "clear-error:0/0 mask:0 dtr:0 purge close");
  EXPECT_FALSE(IsComPortOpen());
  EXPECT_FALSE(port.isOpen());
  fake::ClearCalls();
  CloseComPort();
  EXPECT_EQ(fake::Trace(), "");
}

TEST_F(SerialTest, CloseWithNoPortDoesNothing) {
  CloseComPort();
  EXPECT_EQ(fake::Trace(), "");
}

TEST_F(SerialTest, OpenClosesThePortOpenBefore) {
  fake::FakePort& first = OpenCom1();
  fake::FakePort& second = fake::Port("COM2");
  fake::LogIdlePolls(true);
  ASSERT_EQ(OpenComPort(115200, 1), COM_OPEN_OK);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix: the
  // old port is fully closed before COM2 is opened.
  EXPECT_EQ(fake::Trace().rfind("clear-error:0/0 mask:0 dtr:0 purge close open:COM2", 0), 0u)
      << fake::Trace();
  EXPECT_FALSE(first.isOpen());
  EXPECT_FALSE(first.dtr());
  EXPECT_TRUE(second.isOpen());
}

// Index 10 is out of range, yet COM1 is closed all the same, so a caller can't count on keeping
// the old port when an open fails.
TEST_F(SerialTest, FailedOpenStillClosesThePortOpenBefore) {
  fake::FakePort& first = OpenCom1();
  EXPECT_EQ(OpenComPort(115200, 10), COM_OPEN_FAILED);
  EXPECT_FALSE(first.isOpen());
  EXPECT_FALSE(IsComPortOpen());
}

// The first noise is there before the open and the second comes at 150, inside the 300 ms wait.
// The answer at 400 comes after the last purge, so its 4 bytes survive.
TEST_F(SerialTest, RingIsEmptyAfterOpenWhateverArrivedDuringSetUp) {
  fake::FakePort& port = fake::Port("COM1");
  port.Send("noise before the open");
  port.SendAt("noise while DSR settles", 150);
  port.SendAt("OK\r\n", 400);
  ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
  EXPECT_EQ(RxCount(), 0);
  fake::ClockSet(400);
  EXPECT_EQ(RxCount(), 4);
}

TEST_F(SerialTest, ResetComBuffersEmptiesTheRingAndPurgesTheDriver) {
  fake::FakePort& port = OpenCom1();
  port.Send(std::string(150, 'x'));
  EXPECT_EQ(RxCount(), 100);  // 100 in the ring, 50 still in the driver
  ResetComBuffers();
  EXPECT_EQ(RxCount(), 0);
  EXPECT_EQ(port.pending(), 0u);
  // The count is 1 because OpenCom1 has already cleared the purges made by the open.
  EXPECT_EQ(fake::CallsOf(fake::CallKind::kPurge).size(), 1u);
}

// The state is dropped without a driver call, and the later close then finds nothing to close.
TEST_F(SerialTest, MarkComPortClosedTouchesNoPort) {
  OpenCom1();
  MarkComPortClosed();
  EXPECT_FALSE(IsComPortOpen());
  CloseComPort();
  EXPECT_EQ(fake::Trace(), "");
}

TEST_F(SerialTest, PortCallsWithoutAPortDoNothing) {
  EXPECT_EQ(SetDtr(1), 0);
  EXPECT_EQ(IsDsrOn(), -1);
  ResetComBuffers();
  EXPECT_EQ(FlushComPort(), WRITE_NOT_FLUSHED);
  EXPECT_EQ(fake::Trace(), "");
}

TEST_F(SerialTest, FlushComPortFlushes) {
  OpenCom1();
  EXPECT_EQ(FlushComPort(), WRITE_OK);
  EXPECT_EQ(fake::Trace(), "flush");
}

// WriteByte doesn't flush, so it still succeeds; the scripted time-out shows only in the flush
// that follows.
TEST_F(SerialTest, FlushComPortReportsAFlushThatTimesOut) {
  fake::FakePort& port = OpenCom1();
  port.FailWrite(1, fake::WriteFault::kFlushTimeout);
  EXPECT_EQ(WriteByte(0x1B), WRITE_OK);
  EXPECT_EQ(FlushComPort(), WRITE_NOT_FLUSHED);
  EXPECT_EQ(fake::Trace(), "write:\\e flush:failed");
}

}  // namespace
