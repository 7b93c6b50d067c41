/*
 * Checks timed reads, the receive ring and the write functions over the fake line. Bytes sent by
 * the fake device wait in the driver until a receive call polls; a poll moves up to 100 of them
 * into the ring, and the reads take them from there. Even RxCount polls, so calling it changes
 * what it reports next. The timed reads share one timer and run on fake time, so long time-outs
 * cost no real waiting. The write tests compare the trace of driver calls and the result code.
 */
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/serial/serial_fixture.h"

namespace {

// The values i * 7 alone would repeat after 256 bytes, and a lost block of that length would go
// unnoticed. The added i / 251 shifts them: byte 0 is 0, but byte 256 is 1792 + 1, which is 1 in
// eight bits.
std::string Pattern(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(char((i * 7 + i / 251) & 0xFF));
  return bytes;
}

// Stops early when nothing is left, so a count larger than the data is allowed and simply returns
// what there was.
std::string ReadAll(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const int byte = RxGetByte();
    if (byte < 0) break;
    out.push_back(char(byte));
  }
  return out;
}

// --- ReadByteTimed ---

struct ByteCase {
  const char* label;
  std::uint32_t arrivesAt;  // fake time the byte arrives; UINT32_MAX: never
  std::uint32_t ms;
  int expected;
  std::uint32_t endsAt;  // fake time when the read returns
};

class ReadByteTest : public SerialTest, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(ReadByteTest, WaitsUpToTheTimeOut) {
  const ByteCase& c = GetParam();
  fake::FakePort& port = OpenCom1();
  // The case's times count from here, not from zero, because the open has already moved the clock.
  const std::uint32_t start = fake::ClockNow();
  // As a signed char this byte would be -91. The read must return it as 165, since negative
  // results mean that no byte came.
  if (c.arrivesAt != UINT32_MAX) port.SendAt("\xA5", start + c.arrivesAt);
  EXPECT_EQ(ReadByteTimed(c.ms), c.expected);
  EXPECT_EQ(fake::ClockNow() - start, c.endsAt);
}

// A limit of 0 still returns a byte that is already waiting. A byte that comes in time ends the
// read at once, at 6000 and not at 7000.
INSTANTIATE_TEST_SUITE_P(Cases, ReadByteTest,
                         ::testing::Values(ByteCase{"WaitingByteWithMs0", 0, 0, 0xA5, 0},
                                           ByteCase{"NothingWithMs0", UINT32_MAX, 0, -1, 0},
                                           ByteCase{"ArrivesInTime", 6000, 7000, 0xA5, 6000},
                                           ByteCase{"NeverArrives", UINT32_MAX, 7000, -1, 7000},
                                           ByteCase{"ArrivesTooLate", 8000, 7000, -1, 7000}),
                         LabelOf());

TEST_F(SerialTest, ReadByteWithMs0TriesOnceWithoutSleeping) {
  OpenCom1();
  const auto sleeps = fake::ClockSleepCount();
  EXPECT_EQ(ReadByteTimed(0), -1);
  EXPECT_EQ(fake::ClockSleepCount(), sleeps);
}

// The start is 256 ms before the 32-bit count wraps, so the deadline lies at 744 after it. A plain
// comparison of start plus limit with the current tick would go wrong here.
TEST_F(SerialTest, ReadByteTimesOutAcrossTheTickWrap) {
  OpenCom1();
  fake::ClockSet(0xFFFFFF00u);
  EXPECT_EQ(ReadByteTimed(1000), -1);
  EXPECT_EQ(fake::ClockNow(), 0xFFFFFF00u + 1000u);  // wrapped past zero
}

// The clock ends at 0x20, and 0x20 less 0xFFFFFFF0 in unsigned 32-bit arithmetic is 0x30.
TEST_F(SerialTest, ElapsedMsIsRightWhenTheTickCountWraps) {
  fake::ClockSet(0xFFFFFFF0u);
  StartTimer();
  fake::ClockAdvance(0x30);
  EXPECT_EQ(ElapsedMs(), 0x30u);
}

// --- ReadLineTimed ---

struct LineCase {
  const char* label;
  std::string input;
  std::int32_t capacity;
  std::vector<std::string> lines;  // expected lines in order; "" stands for a time-out (-1)
};

class ReadLineTest : public SerialTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineTest, SplitsAtLfAndCapacity) {
  const LineCase& c = GetParam();
  fake::FakePort& port = OpenCom1();
  port.Send(c.input);
  for (const std::string& expected : c.lines) {
    char buffer[300];
    // The filler makes a write past the terminator visible; a buffer of zeros would hide a stray
    // zero.
    std::memset(buffer, 0x55, sizeof buffer);
    const int result = ReadLineTimed(buffer, c.capacity, 1000);
    if (expected.empty()) {
      EXPECT_EQ(result, -1);
      continue;
    }
    // The result counts the terminator: "OK\r\n" gives 5. Capacity doesn't count it, so a capacity
    // of 127 needs a buffer of 128 bytes.
    ASSERT_EQ(result, int(expected.size()) + 1) << fake::Escape(expected);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(buffer[expected.size()], '\0');
    EXPECT_EQ(buffer[expected.size() + 1], 0x55) << "wrote past the terminator";
  }
}

// A line ends at LF or when capacity is reached, and the rest stays for the next read. 200 letters
// and an LF come as 127, then 73 with the LF. When the text fills capacity exactly, the LF is left
// over and comes as a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    ::testing::Values(LineCase{"OkLine", "OK\r\n", 127, {"OK\r\n"}},
                      LineCase{
                          "CrDoesNotEndALine", "atz1\r\r\nOK\r\n", 127, {"atz1\r\r\n", "OK\r\n"}},
                      LineCase{"EmptyLine", "\n\n", 127, {"\n", "\n"}},
                      LineCase{"LongLineComesInTwo",
                               std::string(200, 'a') + "\n",
                               127,
                               {std::string(127, 'a'), std::string(73, 'a') + "\n"}},
                      LineCase{"LineOfExactlyCapacityThenLf",
                               std::string(127, 'b') + "\n",
                               127,
                               {std::string(127, 'b'), "\n"}},
                      LineCase{"CapacityOne", "xy\n", 1, {"x", "y", "\n"}},
                      LineCase{"NoLfTimesOut", "no end", 127, {""}}),
    LabelOf());

// Unlike ReadByteTimed, a line read with a limit of 0 doesn't take waiting bytes. It does empty
// the buffer, so the old text can't be mistaken for a line.
TEST_F(SerialTest, ReadLineWithMs0TakesNothing) {
  fake::FakePort& port = OpenCom1();
  port.Send("OK\r\n");
  char buffer[128] = "stale";
  EXPECT_EQ(ReadLineTimed(buffer, 127, 0), -1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(RxCount(), 4);
}

// With no room or no buffer the call returns before it touches anything: the buffer keeps its 'z'
// and the 4 bytes stay unread.
TEST_F(SerialTest, ReadLineRefusesNoRoom) {
  fake::FakePort& port = OpenCom1();
  port.Send("OK\r\n");
  char buffer[1] = {'z'};
  EXPECT_EQ(ReadLineTimed(buffer, 0, 1000), -1);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(ReadLineTimed(nullptr, 127, 1000), -1);
  EXPECT_EQ(RxCount(), 4);
}

// The first read takes "ati" out of the ring and gives it up when time runs out at 3000. The
// second read, which lasts until 6000, gets only what arrives at 4000: three characters, plus the
// terminator in the count.
TEST_F(SerialTest, LineCutByTheTimeOutLosesItsStart) {
  fake::FakePort& port = OpenCom1();
  const std::uint32_t t0 = fake::ClockNow();
  port.Send("ati");
  port.SendAt("4\r\n", t0 + 4000);
  char buffer[128];
  EXPECT_EQ(ReadLineTimed(buffer, 127, 3000), -1);
  EXPECT_EQ(fake::ClockNow() - t0, 3000u);
  EXPECT_EQ(ReadLineTimed(buffer, 127, 3000), 4);
  EXPECT_STREQ(buffer, "4\r\n");
}

// No gap is longer than 500 ms, but the LF comes at 5000, after the limit of 3000 for the line as
// a whole.
TEST_F(SerialTest, TimeOutBoundsTheWholeLineNotTheGap) {
  fake::FakePort& port = OpenCom1();
  const std::uint32_t t0 = fake::ClockNow();
  for (std::uint32_t i = 0; i < 10; ++i) port.SendAt("x", t0 + i * 500);
  port.SendAt("\n", t0 + 5000);
  char buffer[128];
  EXPECT_EQ(ReadLineTimed(buffer, 127, 3000), -1);
}

// The result is 10, not 510: a caller can't measure across a timed read, as that read starts the
// same timer again.
TEST_F(SerialTest, EachTimedReadRestartsTheSharedTimer) {
  OpenCom1();
  StartTimer();
  fake::ClockAdvance(500);
  ReadByteTimed(10);
  EXPECT_EQ(ElapsedMs(), 10u);
}

// --- Polling ---

TEST_F(SerialTest, APollMovesAtMost100Bytes) {
  // 250 bytes need three polls, so the counts rise to 100, 200 and 250.
  fake::FakePort& port = OpenCom1();
  port.Send(Pattern(250));
  EXPECT_EQ(RxCount(), 100);
  EXPECT_EQ(RxCount(), 200);
  EXPECT_EQ(RxCount(), 250);
  EXPECT_EQ(ReadAll(250), Pattern(250));
}

class LineErrorTest : public SerialTest, public ::testing::WithParamInterface<std::uint32_t> {};

// The error costs 100 of the 150 new bytes. The 4 already in the ring stay, and the next poll
// brings the other 50, which makes 54.
TEST_P(LineErrorTest, DropsThatPollsBytesOnly) {
  fake::FakePort& port = OpenCom1();
  port.Send("kept");
  ASSERT_EQ(RxCount(), 4);
  port.Send(std::string(150, '!'));
  port.InjectError(GetParam());
  EXPECT_EQ(RxCount(), 4);   // the poll with the error dropped its 100 bytes
  EXPECT_EQ(RxCount(), 54);  // the error state was cleared: the next poll works
  port.Send("next");
  EXPECT_EQ(ReadAll(100), "kept" + std::string(50, '!') + "next");
}

// The last value has two bits set, as one query may report several errors together.
INSTANTIATE_TEST_SUITE_P(Errors, LineErrorTest,
                         ::testing::Values(LINE_ERROR_RX_OVERFLOW, LINE_ERROR_OVERRUN,
                                           LINE_ERROR_PARITY, LINE_ERROR_FRAMING, LINE_ERROR_BREAK,
                                           LINE_ERROR_FRAMING | LINE_ERROR_OVERRUN));

// All four bytes go with the error, so the read waits for a line that never comes and times out.
TEST_F(SerialTest, ALineErrorCutsALineShort) {
  fake::FakePort& port = OpenCom1();
  port.Send("OK\r\n");
  port.InjectError(LINE_ERROR_FRAMING);
  char buffer[128];
  EXPECT_EQ(ReadLineTimed(buffer, 127, 3000), -1);
}

// Without a status the bytes are left in the driver and not dropped, so they can still be read
// once the query works again.
TEST_F(SerialTest, AFailedStatusQueryMovesNothing) {
  fake::FakePort& port = OpenCom1();
  port.Send("OK\r\n");
  port.clearErrorFails = true;
  EXPECT_EQ(RxCount(), 0);
  EXPECT_EQ(RxGetByte(), -1);
  EXPECT_EQ(port.pending(), 4u);
  port.clearErrorFails = false;
  EXPECT_EQ(RxCount(), 4);
}

// More than the ring holds waits in the driver: nothing unread is overwritten or lost, whether
// the reader keeps up or not.
TEST_F(SerialTest, RingNeverOverwritesUnreadBytes) {
  fake::FakePort& port = OpenCom1();
  const std::string flood = Pattern(10000);
  port.Send(flood);
  // Far more polls than needed: the ring stops at RX_RING_SIZE - 1 bytes, and further polls must
  // leave the rest in the driver.
  for (int i = 0; i < 60; ++i) RxCount();
  EXPECT_EQ(RxCount(), RX_RING_SIZE - 1);
  EXPECT_EQ(port.pending(), flood.size() - (RX_RING_SIZE - 1));
  // Taking bytes from a full ring makes room, so the refill that follows has to pass the end of
  // the storage.
  std::string got = ReadAll(3000);
  for (int i = 0; i < 60; ++i) RxCount();  // refill across the wrap of the indices
  got += ReadAll(flood.size());
  EXPECT_EQ(got.size(), flood.size());
  EXPECT_TRUE(got == flood);
}

// Without an error these 11 bytes would wait in the driver for room. With one they are taken and
// dropped at once, so the damage can't turn up later among good bytes.
TEST_F(SerialTest, ALineErrorWithAFullRingStillDropsThePollsBytes) {
  fake::FakePort& port = OpenCom1();
  port.Send(std::string(RX_RING_SIZE - 1, 'a'));
  for (int i = 0; i < 50; ++i) RxCount();
  port.Send(std::string(10, 'b') + "c");
  port.InjectError(LINE_ERROR_OVERRUN);
  EXPECT_EQ(RxCount(), RX_RING_SIZE - 1);
  EXPECT_EQ(port.pending(), 0u);  // the damaged bytes did not wait for room
  EXPECT_EQ(ReadAll(RX_RING_SIZE), std::string(RX_RING_SIZE - 1, 'a'));
}

// --- Writes ---

struct WriteCase {
  const char* label;
  std::function<void()> write;
  const char* trace;
};

class WriteTest : public SerialTest, public ::testing::WithParamInterface<WriteCase> {};

// Text and byte blocks go out in one driver write and then a flush. Empty text and counts of 0 or
// less skip the write but still flush, while WriteByte leaves the flush to its caller.
TEST_P(WriteTest, OneCallThenFlushExceptSingleBytes) {
  OpenCom1();
  GetParam().write();
  EXPECT_EQ(fake::Trace(), GetParam().trace);
}

// The zero in the middle shows that the length comes from the count and not from a terminator.
const std::uint8_t kRecord[] = {'S', '1', 0x00, 0x1B, '\r', '\n'};

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTest,
    ::testing::Values(WriteCase{"Text", [] { WriteText("atz1\r"); }, "write:atz1\\r flush"},
                      WriteCase{"EmptyText", [] { WriteText(""); }, "flush"},
                      WriteCase{"Bytes", [] { WriteBytes(kRecord, 6); },
                                "write:S1\\x00\\e\\r\\n flush"},
                      WriteCase{"NoBytes", [] { WriteBytes(kRecord, 0); }, "flush"},
                      WriteCase{"NegativeCount", [] { WriteBytes(kRecord, -5); }, "flush"},
                      WriteCase{"SingleByte", [] { WriteByte(0x1B); }, "write:\\e"}),
    LabelOf());

// A write that does not go out whole is reported, and a failed write is not flushed.
struct WriteFaultCase {
  // WRITE_FAILED means that not all bytes went out; WRITE_NOT_FLUSHED means that they did but the
  // flush failed.
  const char* label;
  std::function<int()> write;
  fake::WriteFault fault;
  int result;
  const char* trace;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it, a failing case would be printed as raw bytes.
void PrintTo(const WriteFaultCase& c, std::ostream* os) {
  *os << c.label;
}

class WriteFaultTest : public SerialTest, public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(WriteFaultTest, IsReportedAsAFailedWrite) {
  fake::FakePort& port = OpenCom1();
  port.FailWrite(1, GetParam().fault);
  EXPECT_EQ(GetParam().write(), GetParam().result);
  EXPECT_EQ(fake::Trace(), GetParam().trace);
}

// A short write sends half, rounded down: 3 of the 6 record bytes, 2 of the 5 in "atz1\r". No
// flush follows a short or failed write.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFaultTest,
    ::testing::Values(WriteFaultCase{"ShortBytes", [] { return WriteBytes(kRecord, 6); },
                                     fake::WriteFault::kShort, WRITE_FAILED, "write:S1\\x00"},
                      WriteFaultCase{"FailedBytes", [] { return WriteBytes(kRecord, 6); },
                                     fake::WriteFault::kError, WRITE_FAILED,
                                     "write:S1\\x00\\e\\r\\n(failed)"},
                      WriteFaultCase{"BytesNotFlushed", [] { return WriteBytes(kRecord, 6); },
                                     fake::WriteFault::kFlushTimeout, WRITE_NOT_FLUSHED,
                                     "write:S1\\x00\\e\\r\\n flush:failed"},
                      WriteFaultCase{"ShortText", [] { return WriteText("atz1\r"); },
                                     fake::WriteFault::kShort, WRITE_FAILED, "write:at"},
                      WriteFaultCase{"TextNotFlushed", [] { return WriteText("atz1\r"); },
                                     fake::WriteFault::kFlushTimeout, WRITE_NOT_FLUSHED,
                                     "write:atz1\\r flush:failed"},
                      WriteFaultCase{"FailedByte", [] { return WriteByte(0x1B); },
                                     fake::WriteFault::kError, WRITE_FAILED, "write:\\e(failed)"},
                      // Half of one byte is none of it.
                      WriteFaultCase{"ShortByte", [] { return WriteByte(0x1B); },
                                     fake::WriteFault::kShort, WRITE_FAILED, "write:"}),
    LabelOf());

// Empty text counts as success, since there was nothing that could fail to go out.
TEST_F(SerialTest, WholeWritesReportSuccess) {
  OpenCom1();
  EXPECT_EQ(WriteBytes(kRecord, 6), WRITE_OK);
  EXPECT_EQ(WriteText("atz1\r"), WRITE_OK);
  EXPECT_EQ(WriteText(""), WRITE_OK);
  EXPECT_EQ(WriteByte(0x1B), WRITE_OK);
}

// The writes report failure, but the reads look just like a quiet line: 0 bytes waiting and -1 for
// no byte.
TEST_F(SerialTest, NothingMovesWithoutAnOpenPort) {
  EXPECT_EQ(WriteText("atz1\r"), WRITE_FAILED);
  EXPECT_EQ(WriteByte(0x1B), WRITE_FAILED);
  EXPECT_EQ(RxCount(), 0);
  EXPECT_EQ(ReadByteTimed(0), -1);
  EXPECT_EQ(fake::Trace(), "");
}

}  // namespace
