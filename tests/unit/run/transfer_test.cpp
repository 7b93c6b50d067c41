// Image transfer against scripted devices: progress positions, the lines sent, every numbered
// failure from its condition.
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/messages.h"
#include "image/image_reader.h"
#include "run/run.h"
#include "serial/com_port.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/run/run_harness.h"

namespace run_test {
namespace {

using fake_view::Kind;

constexpr int kDataRecords = 10;
constexpr int kRecords = kDataRecords + 2;  // S0, ten S3, S7

// Gives each test a standard image of twelve records, already chosen as the one the run sends.
class TransferTest : public RunTest {
 protected:
  void SetUp() override {
    // The base set-up must come first: it clears the chosen image and would undo UseImage.
    RunTest::SetUp();
    BuildStandardImage(&image_, kDataRecords);
    UseImage(image_);
  }

  // Scripts only the detection answers. The reply to the download-mode command is left to the
  // test, since a refusal or silence there is a case of its own.
  fake::FakePort& Device() {
    fake::FakePort& port = fake::Port("COM1");
    ScriptIdentifiedDevice(port);
    return port;
  }

  // Must outlive the run, which reads the image through a pointer. The tests also compare the sent
  // lines with its `lines`.
  TestImage image_;
};

TEST_F(TransferTest, SuccessfulRunMovesTheBarExactlyAndAcknowledgesCompletion) {
  fake::FakePort& device = Device();
  ScriptDownloadMode(device);
  // With "done" 2500 ms after the end of data, two full one-second waits pass in silence and the
  // third is cut short. That gives the positions 952 and 955 before 1000.
  ScriptRecordIntake(device, kRecords, 2500);  // done 2.5 s after the end of data

  Drive();

  // Set-up, COM1, "ati3", one position per record (10 + k * 940 / 12), the end of data, two
  // silent completion intervals, completion.
  EXPECT_EQ(fake_view::BarPositions(),
            (std::vector<int>{0, 0, 10, 88, 166, 245, 323, 401, 480, 558, 636, 715, 793, 871, 950,
                              950, 952, 955, 1000}));
  // Each label is a bar position / 10 rounded down, so 88 gives 8% and 245 gives 24%. The second
  // 950, 952 and 955 are all still 95% and add no label.
  EXPECT_EQ(fake_view::LabelTexts(),
            (std::vector<std::string>{"  1%完了", "  8%完了", " 16%完了", " 24%完了", " 32%完了",
                                      " 40%完了", " 48%完了", " 55%完了", " 63%完了", " 71%完了",
                                      " 79%完了", " 87%完了", " 95%完了", "100%完了"}));
  EXPECT_EQ(RecordLines(device), image_.lines);

  // The acknowledgment: two single-byte writes after the last line, then one flush.
  const auto writes = device.writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[writes.size() - 2], fake::Bytes({0x1B}));
  EXPECT_EQ(writes[writes.size() - 1], fake::Bytes({0x91}));
  // Only writes, flushes and closes are kept, so that reads and other port calls in between do not
  // disturb the positions counted from the end.
  std::vector<fake::Call> tail;
  for (const auto& call : fake::Calls()) {
    if (call.kind == fake::CallKind::kWrite || call.kind == fake::CallKind::kFlush ||
        call.kind == fake::CallKind::kClose) {
      tail.push_back(call);
    }
  }
  // The last four entries must be the ESC write, the 0x91 write, the flush and the close, in that
  // order.
  ASSERT_GE(tail.size(), 4u);
  const auto& ackFlush = tail[tail.size() - 2];
  const auto& close = tail[tail.size() - 1];
  EXPECT_EQ(tail[tail.size() - 4].data, fake::Bytes({0x1B}));
  EXPECT_EQ(tail[tail.size() - 3].data, fake::Bytes({0x91}));
  EXPECT_EQ(ackFlush.kind, fake::CallKind::kFlush);
  EXPECT_EQ(close.kind, fake::CallKind::kClose);
  EXPECT_GE(close.atMs - ackFlush.atMs, 1000u) << "one second's pause before the ending";

  EXPECT_TRUE(gRunState.succeeded);
  EXPECT_FALSE(gRunState.failed);
  EXPECT_EQ(gRunState.failureCode, 0);
  EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_SHOW_SUCCESS}));
  EXPECT_FALSE(IsComPortOpen());
  EXPECT_FALSE(device.isOpen());
  EXPECT_FALSE(IsImageOpen());
}

// The device ends the data after three of the twelve records. The run must take this as a valid
// end, send no further record and still reach success.
TEST_F(TransferTest, EndOfDataBeforeTheLastRecordEndsTheRecordLoop) {
  fake::FakePort& device = Device();
  ScriptDownloadMode(device);
  ScriptRecordIntake(device, 3, 200);

  Drive();

  EXPECT_TRUE(gRunState.succeeded);
  const std::vector<std::string> sent = RecordLines(device);
  // Nine lines stay unsent, so the comparison covers the first three lines of the image only.
  EXPECT_EQ(sent, std::vector<std::string>(image_.lines.begin(), image_.lines.begin() + 3));
  // Three records (10 + k * 940 / 12), then 950 without a label refresh, then completion.
  EXPECT_EQ(fake_view::BarPositions(), (std::vector<int>{0, 0, 10, 88, 166, 245, 950, 1000}));
  EXPECT_EQ(fake_view::LabelTexts(),
            (std::vector<std::string>{"  1%完了", "  8%完了", " 16%完了", " 24%完了", "100%完了"}));
}

// The device reports the end of data but never "done". The bar then climbs by 2.5 for each silent
// second, rounded down: 950, 952, 955 and so on up to 950 + 19 * 2.5 = 997. The twentieth silent
// second ends the run instead of moving the bar.
TEST_F(TransferTest, SilentCompletionWaitClimbsToNinetySevenAndEndsWithEleven) {
  fake::FakePort& device = Device();
  ScriptDownloadMode(device);
  ScriptRecordIntake(device, kRecords, -1);

  Drive();

  const std::vector<int> positions = fake_view::BarPositions();
  const std::vector<int> tail(positions.end() - 20, positions.end());
  EXPECT_EQ(tail, (std::vector<int>{950, 952, 955, 957, 960, 962, 965, 967, 970, 972,
                                    975, 977, 980, 982, 985, 987, 990, 992, 995, 997}));
  const std::vector<std::string> labels = fake_view::LabelTexts();
  // Five labels cover the last twenty positions, because about four positions share each whole
  // percent.
  const std::vector<std::string> labelTail(labels.end() - 5, labels.end());
  EXPECT_EQ(labelTail,
            (std::vector<std::string>{" 95%完了", " 96%完了", " 97%完了", " 98%完了", " 99%完了"}));
  EXPECT_EQ(gRunState.failureCode, FAIL_COMPLETION_TIMEOUT);
  // Twenty intervals of a second each after the last line, no more.
  std::uint32_t lastWriteAt = 0;
  // No acknowledgment is sent in this run, so the last write is the last record line, and the gap
  // to the close is the whole completion wait.
  std::uint32_t closeAt = 0;
  for (const auto& call : fake::Calls()) {
    if (call.kind == fake::CallKind::kWrite) lastWriteAt = call.atMs;
    if (call.kind == fake::CallKind::kClose) closeAt = call.atMs;
  }
  // Twenty waits of one second must all pass; the upper bound leaves less than a second, so a
  // twenty-first would fail the test.
  EXPECT_GE(closeAt - lastWriteAt, 20000u);
  EXPECT_LT(closeAt - lastWriteAt, 20500u);
  // The wait repaints on every pass (the fake clock moves 1 ms a reading): about 20000 times.
  EXPECT_GT(fake_view::UpdateCount(), 15000);
}

// A failure: the device or the image, the code, and how many record lines went out first.
struct FailureCase {
  const char* name;
  // Gets the image as well as the port, so that a case can rebuild the image or change its record
  // count before the run starts.
  std::function<void(fake::FakePort&, TestImage&)> script;
  std::int32_t code;
  int linesSent;  // -1: all of the image's
  // False for the cases where the run must stop before it sends the download-mode command.
  bool downloadModeSent = true;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds a reply after the given record line and keeps the responder already set, which runs first.
// Calls can therefore be stacked to script several packets, and each call counts the lines with
// its own counter.
void Packet(fake::FakePort& port, int afterLines, std::string bytes, std::uint32_t delayMs = 0) {
  auto lines = std::make_shared<int>(0);
  auto previous = port.responder;
  port.responder = [=](fake::FakePort& p, const std::string& w) {
    if (previous) previous(p, w);
    if (w.empty() || w[0] != 'S') return;
    // Compared with ==, so the packet goes out once, not again on later lines.
    if (++*lines == afterLines) p.Send(bytes, delayMs);
  };
}

// The packets the scripts send: kDataEnd ends the record phase, kDone ends the completion wait,
// and kError makes the run fail with FAIL_DEVICE_ERROR in either phase.
const std::string kDataEnd = fake::Bytes({0x1B, 0x72});
const std::string kDone = fake::Bytes({0x1B, 0x94});
const std::string kError = fake::Bytes({0x1B, 0xC1, 0x05, 0x00});

// Each row gives a name, a script, the expected code and the number of record lines sent before
// the failure. The last field is written only where the download-mode command must not go out.
const FailureCase kFailures[] = {
    {"DownloadModeError",
     [](fake::FakePort& p, TestImage&) { p.Answer(DownloadCommand(), "\r\nERROR\r\n"); },
     FAIL_DOWNLOAD_MODE, 0},
    {"DownloadModeSilent", [](fake::FakePort&, TestImage&) {}, FAIL_DOWNLOAD_MODE, 0},
    {"RecordTooLong",
     [](fake::FakePort& p, TestImage& image) {
       ScriptDownloadMode(p);
       // With 4 address bytes and the checksum this record has a count of 135. The two records
       // before it are sent first, so a long record is noticed when the run reaches it and not
       // when the image is opened.
       std::vector<std::uint8_t> big(130, 0x55);
       BuildImage(&image, {{0, {0, 0}, {'H'}},
                           {3, {0, 0, 0x10, 0}, {1, 2, 3}},
                           {3, {0, 0, 0x20, 0}, big},
                           {7, {0, 0, 0, 0}, {}}});
     },
     FAIL_IMAGE_RECORD, 2},
    {"ImageStartsWithNoFraming",
     [](fake::FakePort& p, TestImage& image) {
       ScriptDownloadMode(p);
       // The bytes do not begin with 0x1B 'S'. The download-mode command still goes out, because
       // the image is opened only after the device has accepted it.
       BuildRawImage(&image, {'X', 'Y', 'Z', 0x1B, 'S'}, 2);
     },
     FAIL_IMAGE_RECORD, 0},
    {"RecordCountZero",
     [](fake::FakePort& p, TestImage& image) {
       ScriptDownloadMode(p);
       // The device would accept the download mode, but a count of zero must stop the run before
       // the command is sent. The negative count below follows the same rule.
       image.image.recordCount = 0;
     },
     FAIL_IMAGE_RECORD, 0, false},
    {"RecordCountNegative",
     [](fake::FakePort& p, TestImage& image) {
       ScriptDownloadMode(p);
       image.image.recordCount = -4;
     },
     FAIL_IMAGE_RECORD, 0, false},
    {"NoPacketAfterTheLastRecord", [](fake::FakePort& p, TestImage&) { ScriptDownloadMode(p); },
     FAIL_NO_PACKET, -1},
    {"UnrecognisedPacketAfterTheLastRecord",
     [](fake::FakePort& p, TestImage&) {
       ScriptDownloadMode(p);
       // A complete packet with a code the run does not expect from the device ends with the same
       // code as silence.
       Packet(p, kRecords, fake::Bytes({0x1B, 0x91}));
     },
     FAIL_NO_PACKET, -1},
    {"PacketCutShortInTheCompletionWait",
     [](fake::FakePort& p, TestImage&) {
       ScriptDownloadMode(p);
       // A lone ESC after the end of data starts a packet that never finishes. This must give
       // FAIL_NO_PACKET, not the FAIL_COMPLETION_TIMEOUT of a fully silent wait.
       Packet(p, kRecords, kDataEnd + fake::Bytes({0x1B}));
     },
     FAIL_NO_PACKET, -1},
    {"DeviceErrorDuringRecords",
     [](fake::FakePort& p, TestImage&) {
       ScriptDownloadMode(p);
       // The error comes after the third line, and the run must notice it before it sends the
       // fourth.
       Packet(p, 3, kError);
     },
     FAIL_DEVICE_ERROR, 3},
    {"DeviceErrorInTheCompletionWait",
     [](fake::FakePort& p, TestImage&) {
       ScriptDownloadMode(p);
       // Both packets go out in one send, so the error is already waiting when the completion wait
       // begins.
       Packet(p, kRecords, kDataEnd + kError, 0);
     },
     FAIL_DEVICE_ERROR, -1},
    {"DoneWhileRecordsRemain",
     [](fake::FakePort& p, TestImage&) {
       ScriptDownloadMode(p);
       // "Done" is valid only after the end of data. Here nine records remain, so it counts as a
       // wrong packet.
       Packet(p, 3, kDone);
     },
     FAIL_WRONG_PACKET, 3},
    {"SecondEndOfDataInTheCompletionWait",
     [](fake::FakePort& p, TestImage&) {
       ScriptDownloadMode(p);
       Packet(p, kRecords, kDataEnd);
       // The second call stacks on the first. Both fire on the last line, but this packet arrives
       // 1500 ms later, in the middle of the completion wait.
       Packet(p, kRecords, kDataEnd, 1500);
     },
     FAIL_WRONG_PACKET, -1},
};

// TransferTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class FailureTest : public TransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, EndsWithItsCodeAndReleasesEverything) {
  const FailureCase& c = GetParam();
  fake::FakePort& device = Device();
  c.script(device, image_);
  // Handed over again because the script may have rebuilt the image or changed its count.
  UseImage(image_);

  Drive();

  EXPECT_TRUE(gRunState.failed);
  EXPECT_FALSE(gRunState.succeeded);
  EXPECT_EQ(gRunState.failureCode, c.code);
  EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_SHOW_FAILURE}));
  const auto events = fake_view::EventsWithoutUpdates();
  ASSERT_GE(events.size(), 2u);
  // Updates are left out of this list, so exactly one other event may follow the closing of the
  // dialog.
  EXPECT_EQ(events[events.size() - 2].kind, Kind::kEndDialog);

  const std::size_t expectedLines =
      c.linesSent < 0 ? image_.lines.size() : static_cast<std::size_t>(c.linesSent);
  EXPECT_EQ(RecordLines(device).size(), expectedLines);
  // The count alone would accept wrong lines, so where a number is given the sent lines are also
  // compared with the start of the image.
  if (c.linesSent > 0) {
    EXPECT_EQ(RecordLines(device),
              std::vector<std::string>(image_.lines.begin(), image_.lines.begin() + c.linesSent));
  }
  // Uses the redacted writes, so that the download-mode command itself does not get into the
  // test's output.
  const std::vector<std::string> writes = RedactedWrites(device);
  const bool modeSent =
      std::find(writes.begin(), writes.end(), "<download-mode command>") != writes.end();
  EXPECT_EQ(modeSent, c.downloadModeSent);
  // Searches the written bytes as one string, because the acknowledgment goes out as two
  // single-byte writes. Record lines cannot match by accident: they are plain hex text and hold no
  // 0x1B.
  EXPECT_EQ(device.written().find(fake::Bytes({0x1B, 0x91})), std::string::npos)
      << "no acknowledgment after a failure";
  EXPECT_FALSE(device.isOpen());
  EXPECT_FALSE(IsComPortOpen());
  EXPECT_FALSE(IsImageOpen());

  // Nothing runs after the ending.
  const std::size_t eventCount = fake_view::Events().size();
  const std::size_t callCount = fake::Calls().size();
  // A step that arrives late, after the ending, must return 0 and leave both the view and the port
  // untouched.
  EXPECT_EQ(RunOnStep(Dialog()), 0);
  EXPECT_EQ(fake_view::Events().size(), eventCount);
  EXPECT_EQ(fake::Calls().size(), callCount);
}

INSTANTIATE_TEST_SUITE_P(Conditions, FailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// A write that does not go out whole: a record line, the download-mode command or the
// acknowledgment. The writes of a run on COM1 are numbered from 1: "atz1", "ati4", "ati3", the
// download-mode command, the record lines, then ESC and 0x91.
constexpr int kCommandWrites = 4;
// Records count from 1 here, so RecordWrite(1) is write 5, the first after the four commands.
constexpr int RecordWrite(int record) {
  return kCommandWrites + record;
}
// With twelve records this is write 4 + 12 + 1 = 17, and the 0x91 byte is write 18.
constexpr int kAckEscWrite = kCommandWrites + kRecords + 1;

struct LineWriteCase {
  const char* name;
  // The number of the write that fails, counted from 1 over the whole run.
  int write;
  fake::WriteFault fault;
  int linesBefore;  // record lines sent whole before the failed write
};

void PrintTo(const LineWriteCase& c, std::ostream* os) {
  *os << c.name;
}

class LineWriteTest : public TransferTest, public ::testing::WithParamInterface<LineWriteCase> {};

TEST_P(LineWriteTest, EndsTheRunWithTwelveAndWritesNothingAfterIt) {
  const LineWriteCase& c = GetParam();
  fake::FakePort& device = Device();
  ScriptDownloadMode(device);
  // The device would finish normally and at once, so the scripted write fault is the only cause of
  // failure.
  ScriptRecordIntake(device, kRecords, 0);
  device.FailWrite(c.write, c.fault);

  Drive();

  EXPECT_TRUE(gRunState.failed);
  EXPECT_FALSE(gRunState.succeeded);
  EXPECT_EQ(gRunState.failureCode, FAIL_LINE_WRITE);
  EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_SHOW_FAILURE}));
  // The failed write is counted too, so equality means that it was the last one.
  EXPECT_EQ(device.writeCount(), c.write) << "written after the failed write";
  const std::vector<std::string> lines = RecordLines(device);
  // The list may be longer than linesBefore: a record whose flush times out has already been
  // written whole. For that reason only the lines before the fault are compared.
  ASSERT_GE(lines.size(), static_cast<std::size_t>(c.linesBefore));
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.linesBefore),
            std::vector<std::string>(image_.lines.begin(), image_.lines.begin() + c.linesBefore));
  EXPECT_FALSE(device.isOpen());
  EXPECT_FALSE(IsComPortOpen());
  EXPECT_FALSE(IsImageOpen());
  // 1000 is the position of a completed run, so even a fault in the acknowledgment must leave the
  // bar short of it.
  EXPECT_LT(fake_view::BarPositions().back(), 1000);

  // The port closes right after the failed write or flush: no packet is awaited first.
  std::uint32_t failedAt = 0;
  std::uint32_t closedAt = 0;
  for (const auto& call : fake::Calls()) {
    // Overwritten on each pass, so after the loop this is the time of the last write or flush.
    if (call.kind == fake::CallKind::kWrite || call.kind == fake::CallKind::kFlush)
      failedAt = call.atMs;
    if (call.kind == fake::CallKind::kClose) closedAt = call.atMs;
  }
  // The times are unsigned. If the close came first, the difference below would wrap to a huge
  // number, so the order is checked on its own.
  EXPECT_GE(closedAt, failedAt);
  EXPECT_LT(closedAt - failedAt, 100u);
}

// linesBefore is one less than the record hit: RecordWrite(5) is write 9 and leaves four whole
// lines. A fault in a command leaves none, and one in the acknowledgment leaves all twelve.
INSTANTIATE_TEST_SUITE_P(
    Faults, LineWriteTest,
    ::testing::Values(
        LineWriteCase{"FirstRecordShort", RecordWrite(1), fake::WriteFault::kShort, 0},
        LineWriteCase{"RecordShort", RecordWrite(5), fake::WriteFault::kShort, 4},
        LineWriteCase{"RecordWriteError", RecordWrite(5), fake::WriteFault::kError, 4},
        LineWriteCase{"RecordNotFlushed", RecordWrite(5), fake::WriteFault::kFlushTimeout, 4},
        LineWriteCase{"LastRecordShort", RecordWrite(kRecords), fake::WriteFault::kShort,
                      kRecords - 1},
        LineWriteCase{"DownloadModeCommandShort", kCommandWrites, fake::WriteFault::kShort, 0},
        LineWriteCase{"DownloadModeCommandError", kCommandWrites, fake::WriteFault::kError, 0},
        LineWriteCase{"DownloadModeCommandNotFlushed", kCommandWrites,
                      fake::WriteFault::kFlushTimeout, 0},
        LineWriteCase{"AcknowledgmentEscError", kAckEscWrite, fake::WriteFault::kError, kRecords},
        LineWriteCase{"AcknowledgmentCodeError", kAckEscWrite + 1, fake::WriteFault::kError,
                      kRecords},
        LineWriteCase{"AcknowledgmentNotFlushed", kAckEscWrite + 1, fake::WriteFault::kFlushTimeout,
                      kRecords}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TransferTest, UnderstatedRecordCountNeverPushesTheBarPastTheRecordRange) {
  // Without a limit the sixth record would give 10 + 6 * 940 / 5 = 1138, beyond the end of the
  // bar. From the fifth record on the position must stay at 950.
  image_.image.recordCount = 5;  // the image holds 12
  fake::FakePort& device = Device();
  ScriptDownloadMode(device);
  ScriptRecordIntake(device, kRecords, 0);

  Drive();

  EXPECT_TRUE(gRunState.succeeded);
  EXPECT_EQ(RecordLines(device), image_.lines) << "every record is still sent";
  const std::vector<int> positions = fake_view::BarPositions();
  // The five extra positions are set-up, COM1, "ati3", the end of data and completion.
  ASSERT_EQ(positions.size(), static_cast<std::size_t>(kRecords) + 5);
  for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
    EXPECT_LE(positions[i], 950) << "position " << i;
  }
  EXPECT_EQ(positions.back(), 1000);
  const std::vector<std::string> labels = fake_view::LabelTexts();
  ASSERT_GE(labels.size(), 2u);
  for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
    // stoi skips the leading spaces and stops at the percent sign, so " 95%完了" gives 95. The last
    // label is left out of the loop because it is the 100% one.
    EXPECT_LE(std::stoi(labels[i]), 95) << labels[i];
  }
  EXPECT_EQ(labels.back(), "100%完了");
}

TEST_F(TransferTest, NoPacketFailureWaitsTheFullByteTimeOut) {
  fake::FakePort& device = Device();
  ScriptDownloadMode(device);
  std::uint32_t lastLineAt = 0;
  // Only notes the time of each record line and sends nothing back, so the run waits for a packet
  // in vain after the last one.
  device.responder = [&](fake::FakePort&, const std::string& w) {
    if (!w.empty() && w[0] == 'S') lastLineAt = fake::ClockNow();
  };

  Drive();

  ASSERT_EQ(gRunState.failureCode, FAIL_NO_PACKET);
  // The wait must last 7000 ms from the last line; the 100 ms above that allow for the clock
  // moving on each reading.
  EXPECT_GE(fake::ClockNow() - lastLineAt, 7000u);
  EXPECT_LT(fake::ClockNow() - lastLineAt, 7100u);
}

TEST_F(TransferTest, DownloadModeFailureLeavesTheImageUnread) {
  fake::FakePort& device = Device();
  device.Answer(DownloadCommand(), "\r\nERROR\r\n");

  Drive();

  ASSERT_EQ(gRunState.failureCode, FAIL_DOWNLOAD_MODE);
  // SetUp cleared the reader, so a pointer here would mean that the run opened the image although
  // the device had refused.
  EXPECT_EQ(gImageReader.image, nullptr) << "the image is not opened after a refusal";
  EXPECT_FALSE(gImageReader.primed);
}

}  // namespace
}  // namespace run_test
