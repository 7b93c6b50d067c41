// Test harness for the download run: small firmware images made in the test, a scripted device on
// the fake line, and a loop that runs the posted steps one at a time as the message loop would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "run/view.h"
#include "tests/support/fake_line.h"
#include "tests/support/fake_view.h"

namespace run_test {

// One Motorola S-record: type, address bytes, data bytes; count and checksum are computed.
struct SRecord {
  int type;
  std::vector<std::uint8_t> address;
  std::vector<std::uint8_t> data;
  int checksumOverride = -1;
};

// A firmware image made in the test: the binary framing the reader walks, and the S-record text
// lines (with CR LF) the device must receive for it.
struct TestImage {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> lines;
  FirmwareImage image{};

  TestImage() = default;
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;
};

void BuildImage(TestImage* out, const std::vector<SRecord>& records);
// S0 header, `dataRecords` S3 records of 16 bytes (some holding 0x1B), S7.
void BuildStandardImage(TestImage* out, int dataRecords);
// Raw bytes with a declared record count (images the reader refuses).
void BuildRawImage(TestImage* out, std::vector<std::uint8_t> bytes, std::int32_t recordCount);

// The download-mode command with its CR, for scripting the device; never printed.
std::string DownloadCommand();
// Writes with the download-mode command replaced by a placeholder, safe to print.
std::vector<std::string> RedactedWrites(const fake::FakePort& port);
// Only the record lines among the writes.
std::vector<std::string> RecordLines(const fake::FakePort& port);

// A device that answers the detection commands like the Q-57TM3.
void ScriptIdentifiedDevice(fake::FakePort& port);
// ... and accepts the download-mode command with "OK".
void ScriptDownloadMode(fake::FakePort& port);
// ... and after the `afterLines`-th record line sends ESC 0x72 (0 = never), then ESC 0x94
// `doneDelayMs` later (negative = never).
void ScriptRecordIntake(fake::FakePort& port, int afterLines, int doneDelayMs);

// Runs the posted steps until none is pending (at most maxSteps) and checks that every step
// posted exactly one WMA_STEP or message to the main window. Returns the number of steps run.
int Drive(int maxSteps = 1000000);
// Runs at most `count` posted steps.
int DriveSteps(int count);

inline ViewHandle Dialog() {
  static int dialog;
  return &dialog;
}

// Fresh run, fake line, clock and view; the run sends `image`.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void UseImage(const TestImage& image);
};

}  // namespace run_test
