// The line each record goes out as, by framing, and the one write that sends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "image/image_reader.h"
#include "image/record_line.h"
#include "write_bytes_recorder.h"

namespace {

using namespace std::string_literals;

const std::string E(1, '\x1B');

TEST(HexDigitTest, MapsOnlyZeroToFifteen) {
  const struct {
    int value;
    int digit;
  } cases[] = {{0, '0'}, {9, '9'}, {10, 'A'},  {15, 'F'},
               {-1, -1}, {16, -1}, {0x41, -1}, {-256, -1}};
  for (const auto& c : cases) EXPECT_EQ(HexDigit(c.value), c.digit) << c.value;
}

struct LineCase {
  const char* name;
  int framing;
  std::string record;
  std::string line;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class FormLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FormLineTest, FormsTheLine) {
  const LineCase& c = GetParam();
  std::uint8_t record[RECORD_BUFFER_SIZE] = {};
  std::memcpy(record, c.record.data(), c.record.size());
  char line[RECORD_BUFFER_SIZE + 8];
  std::memset(line, 0x7E, sizeof line);
  const std::uint8_t* toSend = nullptr;

  const int count =
      FormRecordLine(record, static_cast<std::int32_t>(c.record.size()), c.framing, line, &toSend);
  ASSERT_NE(toSend, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(toSend), static_cast<std::size_t>(count)),
            c.line);
  EXPECT_EQ(toSend[count], 0);
}

INSTANTIATE_TEST_SUITE_P(
    RecordLine, FormLineTest,
    ::testing::Values(
        // The header of the delivered image: checksum 0x1B as an escape pair.
        LineCase{"srec_binary_header", FRAMING_SREC_BINARY, E + "S\x00\x06\x00\x00HDR"s + E + E,
                 "S00600004844521B\r\n"},
        LineCase{"srec_binary_high_bytes", FRAMING_SREC_BINARY, E + "S\x03\xF6\x80\xFF\x0A",
                 "S3F680FF0A\r\n"},
        // The pair collapses; the 'S' after it is data.
        LineCase{"srec_binary_pair_then_s", FRAMING_SREC_BINARY, E + "S\x03" + E + E + "S",
                 "S31B53\r\n"},
        LineCase{"srec_binary_two_pairs", FRAMING_SREC_BINARY, E + "S\x01" + E + E + E + E,
                 "S11B1B\r\n"},
        // A lone ESC is dropped and the byte after it is data, whatever it is.
        LineCase{"srec_binary_lone_escape", FRAMING_SREC_BINARY, E + "S\x01" + E + "A", "S141\r\n"},
        LineCase{"srec_binary_no_fields", FRAMING_SREC_BINARY, E + "S\x07", "S7\r\n"},
        // The type byte is never an escape; a type above 15 has no digit.
        LineCase{"srec_binary_type_out_of_range", FRAMING_SREC_BINARY, E + "S" + E + E + E,
                 "S\xFF"
                 "1B\r\n"},
        // Shorter than 3 bytes: the type digit still comes from the third byte, here the
        // reader's terminating NUL.
        LineCase{"srec_binary_leader_only", FRAMING_SREC_BINARY, E + "S", "S0\r\n"},
        LineCase{"hex_text_passes_through", FRAMING_HEX_TEXT, ":00000001FF", ":00000001FF\r\n"},
        LineCase{"hex_binary_spelled_out", FRAMING_HEX_BINARY, E + ":\x00\x00\x00\x01\xFF"s,
                 ":00000001FF\r\n"},
        LineCase{"hex_binary_escapes", FRAMING_HEX_BINARY,
                 E + ":\x01\x00\x00\x00"s + E + E + "\xC9", ":010000001BC9\r\n"},
        LineCase{"unknown_framing_sends_nothing", 4, E + "S\x01", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RecordLineTest, SrecTextGetsCarriageReturnInPlaceAndNoLineFeed) {
  std::uint8_t record[RECORD_BUFFER_SIZE];
  std::memset(record, 0x7E, sizeof record);
  const std::string text = "S00600004844521B";
  std::memcpy(record, text.data(), text.size());
  char line[RECORD_BUFFER_SIZE];
  const std::uint8_t* toSend = nullptr;

  const int count = FormRecordLine(record, 16, FRAMING_SREC_TEXT, line, &toSend);
  EXPECT_EQ(count, 17);
  EXPECT_EQ(toSend, record);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), 18), text + "\r"s + '\0');
}

// A length beyond what the reader can deliver must not run the line past its 256 bytes.
TEST(RecordLineTest, OverlongLengthIsClampedToTheLineBuffer) {
  std::uint8_t record[400];
  std::memset(record, 0x41, sizeof record);
  record[0] = 0x1B;
  record[1] = 'S';
  record[2] = 3;
  char line[RECORD_BUFFER_SIZE + 16];
  std::memset(line, 0x7E, sizeof line);
  const std::uint8_t* toSend = nullptr;

  const int count = FormRecordLine(record, 400, FRAMING_SREC_BINARY, line, &toSend);
  EXPECT_EQ(count, 2 + 124 * 2 + 2);
  EXPECT_LT(count, RECORD_BUFFER_SIZE);
  for (std::size_t i = RECORD_BUFFER_SIZE; i < sizeof line; ++i) EXPECT_EQ(line[i], 0x7E);

  // A negative length sends no fields; the type digit still comes from the third byte.
  EXPECT_EQ(FormRecordLine(record, -5, FRAMING_SREC_BINARY, line, &toSend), 4);
  EXPECT_EQ(std::string(line), "S3\r\n");
}

class SendRecordLineTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytesRecorder::Start(); }
  void TearDown() override { gImageReader.framing = 0; }
};

TEST_F(SendRecordLineTest, WritesOneLineInTheReadersFraming) {
  std::uint8_t record[RECORD_BUFFER_SIZE] = {0x1B, 'S', 0, 6, 0, 0, 'H', 'D', 'R', 0x1B, 0x1B};
  gImageReader.framing = FRAMING_SREC_BINARY;
  SendRecordLine(record, 11);
  std::uint8_t text[RECORD_BUFFER_SIZE] = {'S', '9', '0', '3', '0', '0', '0', '0', 'F', 'C'};
  gImageReader.framing = FRAMING_SREC_TEXT;
  SendRecordLine(text, 10);

  ASSERT_EQ(WriteBytesRecorder::Calls().size(), 2u);
  EXPECT_EQ(WriteBytesRecorder::Calls()[0], "S00600004844521B\r\n");
  EXPECT_EQ(WriteBytesRecorder::Calls()[1], "S9030000FC\r");
  EXPECT_EQ(WriteBytesRecorder::Flushes(), 2);
}

TEST_F(SendRecordLineTest, UnknownFramingWritesNothing) {
  std::uint8_t record[RECORD_BUFFER_SIZE] = {0x1B, 'S', 1};
  gImageReader.framing = 7;
  SendRecordLine(record, 3);
  EXPECT_TRUE(WriteBytesRecorder::Calls().empty());
}

}  // namespace
