// Image libraries made by q57_add_image_library from small S-record files, read back as the
// product reads its image.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/firmware_image.h"
#include "image/image_reader.h"

extern const FirmwareImage kSmallImage;
extern const FirmwareImage kLongRecordImage;

namespace {

TEST(ImageLibraryTest, SmallFileBecomesDescriptorAndFramedRecords) {
  // CR LF and LF line ends, a blank line, lower-case hex and no final line end in the source.
  const std::vector<std::uint8_t> expected = {
      0x1B, 'S', 0, 0x06, 0x00, 0x00, 'H',  'D',  'R',  0x1B, 0x1B,  // S0, checksum 1B
      0x1B, 'S', 1, 0x06, 0x10, 0x00, 0x1B, 0x1B, 'S',  0x01, 0x7A,  // S1 with 1B 53
      0x1B, 'S', 2, 0x07, 0x01, 0x1B, 0x1B, 0x00, 0xF6, 0x1B, 0x1B, 0x1B, 0x1B, 0xB0,  // S2
      0x1B, 'S', 9, 0x03, 0x00, 0x00, 0xFC};                                           // S9
  EXPECT_EQ(kSmallImage.byteLength, expected.size());
  EXPECT_EQ(kSmallImage.recordCount, 4);
  EXPECT_EQ(kSmallImage.version, 123);
  EXPECT_EQ(kSmallImage.reserved, 0u);
  EXPECT_EQ(
      std::vector<std::uint8_t>(kSmallImage.bytes, kSmallImage.bytes + kSmallImage.byteLength),
      expected);
}

TEST(ImageLibraryTest, RecordCountIsWhatTheReaderDelivers) {
  OpenImage(&kSmallImage);
  std::uint8_t record[RECORD_BUFFER_SIZE];
  std::int32_t length = 0;
  int delivered = 0, result;
  do {
    result = ReadRecord(record, &length);
    ++delivered;
  } while (result == RECORD_OK && delivered < 100);
  EXPECT_EQ(result, RECORD_LAST);
  EXPECT_EQ(delivered, kSmallImage.recordCount);
  MarkImageClosed();
}

// A test image may carry a record too long for the reader: the reader stops there with -5.
TEST(ImageLibraryTest, LongRecordImageFailsInTheReader) {
  EXPECT_EQ(kLongRecordImage.recordCount, 4);
  OpenImage(&kLongRecordImage);
  std::uint8_t record[RECORD_BUFFER_SIZE];
  std::int32_t length = 0;
  EXPECT_EQ(ReadRecord(record, &length), RECORD_OK);
  EXPECT_EQ(ReadRecord(record, &length), RECORD_OK);  // bad checksum kept as it stands
  EXPECT_EQ(record[length - 1], 0x86);
  EXPECT_EQ(ReadRecord(record, &length), RECORD_TOO_LONG);
  MarkImageClosed();
}

}  // namespace
