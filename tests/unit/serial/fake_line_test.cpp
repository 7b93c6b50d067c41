// The fake line and clock that every area's tests build on: a fault here would hide faults there.
#include <string>
#include <vector>

#include "serial/clock.h"
#include "tests/unit/serial/serial_fixture.h"

namespace {

// Takes what has arrived by the current fake time. The test is for a negative result, so a zero
// byte doesn't end the loop.
std::string Drain() {
  std::string out;
  for (int byte = RxGetByte(); byte >= 0; byte = RxGetByte()) out.push_back(char(byte));
  return out;
}

// A sleep of 0 still costs 1 ms, so a loop that sleeps for 0 gets to its time-out in the end. Here
// 100 becomes 101, then 351 after 250 more, which makes 251 ms slept in two sleeps.
TEST(FakeClockTest, MovesOnlyWhenTheCodeSleeps) {
  fake::ClockReset(100);
  EXPECT_EQ(ClockTickMs(), 100u);
  EXPECT_EQ(ClockTickMs(), 100u);
  ClockSleepMs(0);
  EXPECT_EQ(ClockTickMs(), 101u);
  ClockSleepMs(250);
  EXPECT_EQ(ClockTickMs(), 351u);
  EXPECT_EQ(fake::ClockSleepCount(), 2u);
  EXPECT_EQ(fake::ClockSleptMs(), 251u);
  // The advance is applied after a read: the first read still gives 351 and the next 356.
  // ClockReset switches it off again, as the two reads of 0 show.
  fake::ClockSetAdvancePerRead(5);
  EXPECT_EQ(ClockTickMs(), 351u);
  EXPECT_EQ(ClockTickMs(), 356u);
  fake::ClockReset();
  EXPECT_EQ(ClockTickMs(), 0u);
  EXPECT_EQ(ClockTickMs(), 0u);
}

TEST_F(SerialTest, DeviceBytesArriveInOrderAtTheirTime) {
  fake::FakePort& port = OpenCom1();
  const std::uint32_t t0 = fake::ClockNow();
  port.SendAt("b", t0 + 20);
  port.SendAt("a", t0 + 10);  // sent later: waits behind "b" on the wire
  // Send takes a delay from now, while SendAt takes a point in time.
  port.Send("c", 30);
  fake::ClockSet(t0 + 10);
  EXPECT_EQ(Drain(), "");
  fake::ClockSet(t0 + 20);
  EXPECT_EQ(Drain(), "ba");
  fake::ClockSet(t0 + 30);
  EXPECT_EQ(Drain(), "c");
}

TEST_F(SerialTest, AnswersAndResponderSeeEveryWrite) {
  fake::FakePort& port = OpenCom1();
  std::vector<std::string> seen;
  port.Answer("atz1\r", "OK\r\n").Answer("ati4\r", "late\r\n", 100);
  // The responder is called for writes that have a scripted answer as well, so it sees all three;
  // ESC has no such answer and is replied to here.
  port.responder = [&seen](fake::FakePort& self, const std::string& written) {
    seen.push_back(written);
    if (written == "\x1B") self.Send("!");
  };
  WriteText("atz1\r");
  WriteText("ati4\r");
  WriteByte(0x1B);
  EXPECT_EQ(Drain(), "OK\r\n");
  fake::ClockAdvance(100);
  EXPECT_EQ(Drain(), "late\r\n!");  // the answer to ESC waits behind the delayed one
  EXPECT_EQ(seen, (std::vector<std::string>{"atz1\r", "ati4\r", "\x1B"}));
  EXPECT_EQ(port.writes(), seen);
  EXPECT_EQ(port.written(), "atz1\rati4\r\x1B");
}

TEST_F(SerialTest, APortOpensOnceAtATimeAndRecordsMisuse) {
  fake::FakePort& port = OpenCom1();
  // A second open of a port in use is an ordinary failure, not misuse: the list checked below
  // holds only the flush.
  EXPECT_EQ(LineOpen("COM1"), LINE_INVALID);
  const LineHandle old = port.handle();
  CloseComPort();
  ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
  EXPECT_NE(port.handle(), old);  // a stale handle is never reused
  EXPECT_EQ(port.openCount(), 2);
  // A call on a closed handle is recorded as misuse. TearDown fails a test that leaves such a
  // record, hence the reset at the end.
  LineFlush(old);
  ASSERT_EQ(fake::Misuse().size(), 1u);
  EXPECT_NE(fake::Misuse()[0].find("LineFlush"), std::string::npos);
  fake::LineReset();  // the misuse was made on purpose here
}

// A failed write appears in the trace but adds nothing to the bytes written, and no flush follows
// it.
TEST_F(SerialTest, WriteFailuresAreScripted) {
  fake::FakePort& port = OpenCom1();
  port.failWrites = true;
  EXPECT_EQ(WriteText("atz1\r"), WRITE_FAILED);
  EXPECT_EQ(port.written(), "");
  EXPECT_EQ(fake::Trace(), "write:atz1\\r(failed)");
}

// Writes are counted from 1. The second sends half of its 8 bytes and uses up one time-out, the
// third fails at once, and the fourth goes out whole but its flush uses up another. That makes two
// time-outs in all, and a failed write still counts among the four.
TEST_F(SerialTest, OneFaultyWriteIsScriptedByItsNumber) {
  fake::FakePort& port = OpenCom1();
  port.FailWrite(2, fake::WriteFault::kShort)
      .FailWrite(3, fake::WriteFault::kError)
      .FailWrite(4, fake::WriteFault::kFlushTimeout);
  const std::uint32_t start = fake::ClockNow();
  LineWrite(port.handle(), reinterpret_cast<const std::uint8_t*>("one\r"), 4);
  EXPECT_EQ(LineWrite(port.handle(), reinterpret_cast<const std::uint8_t*>("S1234567"), 8), 4);
  EXPECT_EQ(fake::ClockNow() - start, fake::kWriteTimeoutMs)
      << "a short write ends at the time-out";
  EXPECT_EQ(LineWrite(port.handle(), reinterpret_cast<const std::uint8_t*>("x"), 1), -1);
  EXPECT_EQ(LineWrite(port.handle(), reinterpret_cast<const std::uint8_t*>("y"), 1), 1);
  EXPECT_FALSE(LineFlush(port.handle()));
  EXPECT_EQ(fake::ClockNow() - start, 2 * fake::kWriteTimeoutMs);
  EXPECT_TRUE(LineFlush(port.handle())) << "only the flush after the scripted write fails";
  EXPECT_EQ(port.written(), "one\rS123y");
  EXPECT_EQ(port.writeCount(), 4);
  EXPECT_EQ(fake::Trace(), "write:one\\r write:S123 write:x(failed) write:y flush:failed flush");
}

// The tries fall at 0, 1 and so on up to 10 ms, both ends included, which makes 11.
TEST_F(SerialTest, IdlePollsAreCountedNotLogged) {
  OpenCom1();
  EXPECT_EQ(ReadByteTimed(10), -1);
  EXPECT_EQ(fake::Trace(), "");
  EXPECT_EQ(fake::IdlePolls(), 11u);  // one status query for each of the 11 tries
}

}  // namespace
