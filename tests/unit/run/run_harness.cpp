/*
 * Builds firmware images, scripts the fake device's answers and drives the download run without a
 * real message loop. Each image is made in two forms at once, the framed bytes the run reads and
 * the text lines the device should get, so that a test can compare the writes with an independent
 * result. Drive starts the run and then takes posted steps one by one through RunOnStep, counting
 * the posts each step makes. The run keeps its state in globals, so the fixture resets them before
 * a test and closes what is still open after it.
 */
#include "tests/unit/run/run_harness.h"

#include <cstring>
#include <memory>

#include "common/string_table.h"
#include "image/image_reader.h"
#include "run/run.h"
#include "serial/com_port.h"
#include "tests/support/fake_clock.h"

namespace run_test {
namespace {

// High digit first and in upper case, so 0x1B gives "1B".
std::string Hex(std::uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

}  // namespace

// The S0 record with address 00 00 and data "HDR" gives count 06, sum 0xE4 and checksum 0x1B, so
// its line is "S00600004844521B" plus CR LF. In the framed bytes that checksum appears twice,
// because it equals the marker.
void BuildImage(TestImage* out, const std::vector<SRecord>& records) {
  out->bytes.clear();
  out->lines.clear();
  for (const SRecord& r : records) {
    std::vector<std::uint8_t> fields;
    // The count covers the address, the data and the checksum, hence the + 1. It is one byte, so
    // address and data together must stay within 254 bytes.
    fields.push_back(static_cast<std::uint8_t>(r.address.size() + r.data.size() + 1));
    fields.insert(fields.end(), r.address.begin(), r.address.end());
    fields.insert(fields.end(), r.data.begin(), r.data.end());
    unsigned sum = 0;
    for (std::uint8_t b : fields) sum += b;
    // The checksum is the inverted low byte of the sum over count, address and data. An override
    // of 0 or more takes its place, to make a record with a chosen checksum.
    fields.push_back(r.checksumOverride >= 0 ? static_cast<std::uint8_t>(r.checksumOverride)
                                             : static_cast<std::uint8_t>(~sum & 0xFF));
    out->bytes.push_back(0x1B);
    out->bytes.push_back('S');
    // The frame holds the type as a number, while the text line holds it as a digit.
    out->bytes.push_back(static_cast<std::uint8_t>(r.type));
    std::string line = "S" + std::to_string(r.type);
    for (std::uint8_t b : fields) {
      out->bytes.push_back(b);
      // A field byte equal to the marker is doubled, so that a single 0x1B followed by 'S' can
      // only be the start of a record. The text line has it once.
      if (b == 0x1B) out->bytes.push_back(0x1B);
      line += Hex(b);
    }
    out->lines.push_back(line + "\r\n");
  }
  // The image points into out->bytes, so the vector must not grow or be replaced after this
  // without setting the image again.
  out->image = FirmwareImage{static_cast<std::uint32_t>(out->bytes.size()),
                             static_cast<std::int32_t>(records.size()), 110, 0, out->bytes.data()};
}

// The image holds dataRecords + 2 records. Addresses start at 0x1000 and rise by 16, the size of
// one record's data.
void BuildStandardImage(TestImage* out, int dataRecords) {
  std::vector<SRecord> records;
  records.push_back({0, {0x00, 0x00}, {'H', 'D', 'R'}});
  for (int i = 0; i < dataRecords; ++i) {
    const unsigned address = 0x1000u + 16u * static_cast<unsigned>(i);
    std::vector<std::uint8_t> data;
    for (int k = 0; k < 16; ++k) data.push_back(static_cast<std::uint8_t>(i * 16 + k));
    if (i % 3 == 1) data[5] = 0x1B;  // escaped bytes inside records
    records.push_back(
        {3,
         {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)},
         data});
  }
  records.push_back({7, {0, 0, 0, 0}, {}});
  BuildImage(out, records);
}

// The count is taken as given and not checked against the bytes, so the two may disagree. There
// are no expected lines.
void BuildRawImage(TestImage* out, std::vector<std::uint8_t> bytes, std::int32_t recordCount) {
  out->bytes = std::move(bytes);
  out->lines.clear();
  out->image = FirmwareImage{static_cast<std::uint32_t>(out->bytes.size()), recordCount, 110, 0,
                             out->bytes.data()};
}

std::string DownloadCommand() {
  char text[TEXT_CAPACITY];
  LoadText(STR_CMD_DOWNLOAD_MODE, text, TEXT_CAPACITY);
  return std::string(text) + "\r";
}

std::vector<std::string> RedactedWrites(const fake::FakePort& port) {
  std::vector<std::string> out;
  const std::string command = DownloadCommand();
  for (const std::string& w : port.writes()) {
    out.push_back(w == command ? "<download-mode command>" : fake::Escape(w));
  }
  return out;
}

std::vector<std::string> RecordLines(const fake::FakePort& port) {
  std::vector<std::string> out;
  for (const std::string& w : port.writes()) {
    if (!w.empty() && w[0] == 'S') out.push_back(w);
  }
  return out;
}

// Each answer repeats the command first, as a device with echo on does, and then gives the reply
// and "OK".
void ScriptIdentifiedDevice(fake::FakePort& port) {
  port.Answer("atz1\r", "atz1\r\r\nOK\r\n");
  port.Answer("ati4\r", "ati4\r\r\nQ-VARD Q-57TM3\r\n\r\nOK\r\n");
  port.Answer("ati3\r", "ati3\r\r\nQ57TM3 V1.00\r\n\r\nOK\r\n");
}

void ScriptDownloadMode(fake::FakePort& port) {
  port.Answer(DownloadCommand(), "\r\nOK\r\n");
}

void ScriptRecordIntake(fake::FakePort& port, int afterLines, int doneDelayMs) {
  // The counter is shared because the responder outlives this call and may be copied; all copies
  // must count the same lines.
  auto lines = std::make_shared<int>(0);
  port.responder = [lines, afterLines, doneDelayMs](fake::FakePort& p, const std::string& w) {
    if (w.empty() || w[0] != 'S') return;
    ++*lines;
    // The counter is raised before this test, so it is at least 1 here and an afterLines of 0
    // never matches.
    if (*lines != afterLines) return;
    p.Send(fake::Bytes({0x1B, 0x72}));
    if (doneDelayMs >= 0)
      p.Send(fake::Bytes({0x1B, 0x94}), static_cast<std::uint32_t>(doneDelayMs));
  };
}

namespace {

// One step: exactly one WMA_STEP or one message to the main window.
void CheckCadence(std::size_t firstEvent) {
  const auto& events = fake_view::Events();
  int posts = 0;
  for (std::size_t i = firstEvent; i < events.size(); ++i) {
    if (events[i].kind == fake_view::Kind::kPostStep ||
        events[i].kind == fake_view::Kind::kPostToMain) {
      ++posts;
    }
  }
  EXPECT_EQ(posts, 1) << "a step must post exactly one WMA_STEP or end the run once";
}

}  // namespace

int DriveSteps(int count) {
  int steps = 0;
  while (steps < count && fake_view::TakeStep()) {
    // Remembers where this step's events begin, so that the check does not count posts from
    // earlier steps.
    const std::size_t before = fake_view::Events().size();
    RunOnStep(Dialog());
    CheckCadence(before);
    ++steps;
    if (::testing::Test::HasFatalFailure()) break;
  }
  return steps;
}

int Drive(int maxSteps) {
  // The run is started only if the view has no events yet. A test may therefore run a few steps
  // with DriveSteps and let Drive finish the same run.
  if (fake_view::Events().empty()) {
    RunOnInitDialog(Dialog());
    EXPECT_EQ(fake_view::PendingSteps(), 1);
  }
  const int steps = DriveSteps(maxSteps);
  EXPECT_EQ(fake_view::PendingSteps(), 0) << "the run is still going after " << steps << " steps";
  return steps;
}

void RunTest::SetUp() {
  fake::LineReset();
  fake::ClockReset(0);
  // The completion wait watches the clock without sleeping.
  fake::ClockSetAdvancePerRead(1);
  fake_view::Reset();
  // The run state, port, image and reader are globals that outlive a test, so a run cut short
  // earlier would otherwise leak into this one.
  std::memset(&gRunState, 0, sizeof gRunState);
  MarkComPortClosed();
  MarkImageClosed();
  gImageReader = ImageReader{};
  SetRunImage(nullptr);
}

void RunTest::TearDown() {
  // Checked before the clean-up below, so that only calls made by the run itself are judged.
  EXPECT_TRUE(fake::Misuse().empty()) << "calls on a handle that is not open";
  if (IsComPortOpen()) CloseComPort();
  if (IsImageOpen()) CloseImage();
  // The test's image is about to be destroyed with the fixture, so the run must not keep a pointer
  // to it.
  SetRunImage(nullptr);
}

// Passes a pointer into `image`, which must stay alive until the run is over or another image is
// set.
void RunTest::UseImage(const TestImage& image) {
  SetRunImage(&image.image);
}

}  // namespace run_test
