// The image the build embeds: its descriptor, a full pass of the reader, and the round trip back
// to the S-record file it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_srec_text.h"
#include "image/firmware_image.h"
#include "image/image_reader.h"
#include "image/record_line.h"
#include "write_bytes_recorder.h"

namespace {

// Every test starts with the embedded image freshly opened and the write recorder started, then
// checks the image through the same reader and line sender. The reader's position and framing live
// in a global, so tests would affect each other without the close before and after. The expected
// totals belong to one particular firmware file and change together with it.
class EmbeddedImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MarkImageClosed();
    WriteBytesRecorder::Start();
    OpenImage(&kEmbeddedFirmwareImage);
  }
  void TearDown() override { MarkImageClosed(); }

  std::uint8_t record_[RECORD_BUFFER_SIZE]{};
  std::int32_t length_ = 0;
};

TEST_F(EmbeddedImageTest, DescriptorMatchesTheBytes) {
  EXPECT_EQ(kEmbeddedFirmwareImage.byteLength, 270541u);
  EXPECT_EQ(kEmbeddedFirmwareImage.recordCount, 9319);
  EXPECT_EQ(kEmbeddedFirmwareImage.version, Q57_TEST_FIRMWARE_VERSION);
  EXPECT_EQ(kEmbeddedFirmwareImage.reserved, 0u);
}

TEST_F(EmbeddedImageTest, ReaderWalksEveryRecordAndEndsWithTheEndRecord) {
  ASSERT_EQ(ReadRecord(record_, &length_), RECORD_OK);
  const std::vector<std::uint8_t> header = {0x1B, 'S', 0, 6, 0, 0, 'H', 'D', 'R', 0x1B, 0x1B};
  EXPECT_EQ(std::vector<std::uint8_t>(record_, record_ + length_), header);
  EXPECT_EQ(gImageReader.framing, FRAMING_SREC_BINARY);

  // The header was already read with RECORD_OK, so zeros starts at 1 and the length totals start
  // from its 11 bytes.
  int zeros = 1, last = 0, escapedRecords = 0, escapes = 0;
  std::int32_t longest = length_;
  std::size_t bytes = static_cast<std::size_t>(length_);
  int result;
  do {
    result = ReadRecord(record_, &length_);
    if (result == RECORD_OK) ++zeros;
    if (result == RECORD_LAST) ++last;
    longest = std::max(longest, length_);
    bytes += static_cast<std::size_t>(length_);
    int pairs = 0;
    // The scan starts after ESC, 'S' and the type byte. The extra step past a pair keeps four ESC
    // bytes at two pairs, not three.
    for (std::int32_t i = 3; i + 1 < length_; ++i)
      if (record_[i] == 0x1B && record_[i + 1] == 0x1B) ++pairs, ++i;
    escapes += pairs;
    escapedRecords += pairs > 0;
  } while (result == RECORD_OK && zeros < 20000);

  EXPECT_EQ(zeros, 9318);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(length_, 9);
  EXPECT_EQ(record_[2], 7);  // the S7 end record comes with -1
  EXPECT_EQ(longest, 34);
  EXPECT_EQ(bytes, 270541u);
  EXPECT_EQ(escapedRecords + 1, 295);  // the header's pair was counted before the loop
  EXPECT_EQ(escapes + 1, 371);

  // Reading past the end repeats RECORD_LAST, so only the length tells the real end record (9)
  // from an exhausted reader (0).
  EXPECT_EQ(ReadRecord(record_, &length_), RECORD_LAST);
  EXPECT_EQ(length_, 0);
}

// Every record, sent as a line, gives back the line of the S-record file it came from.
TEST_F(EmbeddedImageTest, LinesRoundTripToTheSrecFile) {
  const std::vector<std::string> expected = SplitAfterLineFeeds(FirmwareSrecText());
  ASSERT_EQ(expected.size(), 9319u);

  int result;
  int reads = 0;
  do {
    result = ReadRecord(record_, &length_);
    // RECORD_LAST is -1 and still carries a record; lower results, such as -5 for a record that is
    // too long, stop the test.
    ASSERT_GE(result, RECORD_LAST);
    // Sending comes before the loop condition, so the end record delivered with RECORD_LAST goes
    // out too.
    SendRecordLine(record_, length_);
  } while (result == RECORD_OK && ++reads < 20000);

  const auto& lines = WriteBytesRecorder::Calls();
  // The sizes match only if each record is sent in exactly one write.
  ASSERT_EQ(lines.size(), expected.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], expected[i]) << "line " << i + 1;
    total += lines[i].size();
  }
  EXPECT_EQ(total, 521702u);
  EXPECT_EQ(lines.front().size(), 18u);
  EXPECT_EQ(lines.back().size(), 16u);
}

TEST_F(EmbeddedImageTest, SecondPassAfterCloseGivesTheSameFirstRecord) {
  ASSERT_EQ(ReadRecord(record_, &length_), RECORD_OK);
  ASSERT_EQ(ReadRecord(record_, &length_), RECORD_OK);
  EXPECT_EQ(CloseImage(), 0);
  OpenImage(&kEmbeddedFirmwareImage);
  ASSERT_EQ(ReadRecord(record_, &length_), RECORD_OK);
  // The header's 11 bytes and type 0 show that reopening went back to the start and did not resume
  // at the third record.
  EXPECT_EQ(length_, 11);
  EXPECT_EQ(record_[2], 0);
}

}  // namespace
