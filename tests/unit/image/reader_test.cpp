// The record reader on small hand-made images in all four framings.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "image/image_reader.h"

namespace {

using namespace std::string_literals;

constexpr char kEsc = '\x1B';

struct Delivery {
  int result;
  std::string record;
};

// Holds the bytes of a small image and reads it record by record.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MarkImageClosed();
    gImageReader.framing = 0;
  }
  void TearDown() override { MarkImageClosed(); }

  const FirmwareImage* Image(const std::string& bytes) {
    bytes_.assign(bytes.begin(), bytes.end());
    image_ = FirmwareImage{static_cast<std::uint32_t>(bytes_.size()), 1, 110, 0, bytes_.data()};
    return &image_;
  }

  Delivery Read() {
    std::fill(std::begin(buffer_), std::end(buffer_), std::uint8_t{0xEE});
    length_ = -99;
    const int result = ReadRecord(buffer_, &length_);
    std::string record;
    if (length_ > 0) record.assign(reinterpret_cast<const char*>(buffer_), length_);
    return {result, record};
  }

  // Reads until the reader stops delivering (-1 or an error); a guard stops a runaway loop.
  std::vector<Delivery> ReadAll() {
    std::vector<Delivery> out;
    for (int guard = 0; guard < 1000; ++guard) {
      out.push_back(Read());
      if (out.back().result != RECORD_OK) break;
    }
    return out;
  }

  std::vector<std::uint8_t> bytes_;
  FirmwareImage image_{};
  std::uint8_t buffer_[RECORD_BUFFER_SIZE]{};
  std::int32_t length_ = 0;
};

std::string Records(const std::vector<Delivery>& deliveries) {
  std::string out;
  for (const auto& d : deliveries) out += std::to_string(d.result) + ":[" + d.record + "] ";
  return out;
}

// Each framing on a short stream: the records come out in order, leaders included, the last one
// together with -1.
struct FramingCase {
  const char* name;
  std::string image;
  int framing;
  std::vector<Delivery> expected;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class FramingTest : public ReaderTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, DeliversEveryRecordInOrder) {
  const FramingCase& c = GetParam();
  OpenImage(Image(c.image));
  const auto got = ReadAll();
  EXPECT_EQ(Records(got), Records(c.expected));
  EXPECT_EQ(gImageReader.framing, c.framing);
}

const std::string E(1, kEsc);

INSTANTIATE_TEST_SUITE_P(
    Reader, FramingTest,
    ::testing::Values(
        FramingCase{"srec_binary",
                    E + "S\x00\x03\x00\x00\xFC"s + E + "S\x09\x03\x00\x00\xFC"s,
                    FRAMING_SREC_BINARY,
                    {{0, E + "S\x00\x03\x00\x00\xFC"s}, {-1, E + "S\x09\x03\x00\x00\xFC"s}}},
        // ESC ESC followed by 'S' inside a record is data, and a record may end with ESC ESC.
        FramingCase{"srec_binary_escapes",
                    E + "S\x01" + E + E + "S\x01" + E + E + E + "S\x09" + E + E,
                    FRAMING_SREC_BINARY,
                    {{0, E + "S\x01" + E + E + "S\x01" + E + E}, {-1, E + "S\x09" + E + E}}},
        // ESC followed by something else than a leader letter is stored and takes the next byte
        // as data: ESC 'x' ESC 'S' is one record.
        FramingCase{"srec_binary_lone_escape",
                    E + "S\x01" + E + "x" + E + "S\x02",
                    FRAMING_SREC_BINARY,
                    {{0, E + "S\x01" + E + "x"}, {-1, E + "S\x02"}}},
        FramingCase{"srec_binary_single_record", E + "S", FRAMING_SREC_BINARY, {{-1, E + "S"}}},
        FramingCase{"srec_text_crlf",
                    "S00600004844521B\r\nS9030000FC\r\n",
                    FRAMING_SREC_TEXT,
                    {{0, "S00600004844521B"}, {-1, "S9030000FC"}}},
        // Control bytes are dropped anywhere; every 'S' starts a record.
        FramingCase{"srec_text_controls_and_leaders",
                    "S0\t12\nS1 34\x01S",
                    FRAMING_SREC_TEXT,
                    {{0, "S012"}, {0, "S1 34"}, {-1, "S"}}},
        FramingCase{"hex_text",
                    ":00000001FF\r\n:0200000400F00A\n",
                    FRAMING_HEX_TEXT,
                    {{0, ":00000001FF"}, {-1, ":0200000400F00A"}}},
        FramingCase{"hex_binary",
                    E + ":\x02" + E + E + ":\x00"s + E + ":\x01",
                    FRAMING_HEX_BINARY,
                    {{0, E + ":\x02" + E + E + ":\x00"s}, {-1, E + ":\x01"}}},
        // In the binary Intel framing ESC 'S' is data, not a leader.
        FramingCase{"hex_binary_ignores_srec_leader",
                    E + ":\x01" + E + "S\x02",
                    FRAMING_HEX_BINARY,
                    {{-1, E + ":\x01" + E + "S\x02"}}}),
    [](const auto& p) { return std::string(p.param.name); });

// The first two bytes select the framing or nothing; a refused start leaves length 0 and the
// former framing, and touches nothing past the image.
struct StartCase {
  const char* name;
  std::string image;
  std::uint32_t byteLength;  // may be shorter than the bytes present
  int result;
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class StartTest : public ReaderTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, SelectsFramingFromFirstPair) {
  const StartCase& c = GetParam();
  Image(c.image);
  image_.byteLength = c.byteLength;
  gImageReader.framing = FRAMING_HEX_BINARY;
  OpenImage(&image_);
  const Delivery d = Read();
  EXPECT_EQ(d.result, c.result);
  if (c.result == RECORD_BAD_START) {
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(gImageReader.framing, FRAMING_HEX_BINARY);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, StartTest,
    ::testing::Values(StartCase{"srec_text", "S0", 2, RECORD_LAST},
                      StartCase{"srec_text_other_digit", "S1", 2, RECORD_BAD_START},
                      StartCase{"hex_text", ":0", 2, RECORD_LAST},
                      StartCase{"hex_text_other_digit", ":1", 2, RECORD_BAD_START},
                      StartCase{"esc_other", E + "X", 2, RECORD_BAD_START},
                      StartCase{"esc_esc", E + E, 2, RECORD_BAD_START},
                      StartCase{"lower_case_s", "s0", 2, RECORD_BAD_START},
                      StartCase{"zeros", std::string(2, '\0'), 2, RECORD_BAD_START},
                      // A one-byte image must not be read past its end: the byte after it
                      // would have made a valid leader.
                      StartCase{"one_byte", E + "S", 1, RECORD_BAD_START},
                      StartCase{"no_bytes", "S0", 0, RECORD_BAD_START}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReaderTest, ImageWithoutBytesIsRefused) {
  image_ = FirmwareImage{0, 0, 0, 0, nullptr};
  OpenImage(&image_);
  EXPECT_EQ(Read().result, RECORD_BAD_START);
  EXPECT_EQ(length_, 0);
  // Still refused on the next call, not read.
  EXPECT_EQ(Read().result, RECORD_BAD_START);
}

// The 127-byte limit: 127 stored bytes are a record, 128 are refused, also as the last record
// and also when the excess is made of escape pairs.
struct LengthCase {
  const char* name;
  std::string image;
  std::vector<int> results;
  std::vector<std::size_t> lengths;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.name;
}

class LengthTest : public ReaderTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthTest, EnforcesTheLimit) {
  const LengthCase& c = GetParam();
  OpenImage(Image(c.image));
  const auto got = ReadAll();
  ASSERT_EQ(got.size(), c.results.size()) << Records(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].result, c.results[i]) << "record " << i;
    EXPECT_EQ(got[i].record.size(), c.lengths[i]) << "record " << i;
  }
}

const std::string k125(125, 'x');
const std::string k126(126, 'x');
const std::string kTextLeader = "S0";

INSTANTIATE_TEST_SUITE_P(
    Reader, LengthTest,
    ::testing::Values(
        LengthCase{"binary_127_then_more", E + "S" + k125 + E + "S", {0, -1}, {127, 2}},
        LengthCase{"binary_127_last", E + "S" + k125, {-1}, {127}},
        LengthCase{"binary_128_middle", E + "S" + k126 + E + "S", {-5}, {0}},
        LengthCase{"binary_128_last", E + "S" + k126, {-5}, {0}},
        LengthCase{
            "binary_128_with_pairs", E + "S" + std::string(124, 'x') + E + E + E + "S", {-5}, {0}},
        // Dropped control bytes do not count.
        LengthCase{"text_127_with_line_end",
                   kTextLeader + std::string(125, '1') + "\r\nS0",
                   {0, -1},
                   {127, 2}},
        LengthCase{"text_128_last", kTextLeader + std::string(126, '1'), {-5}, {0}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReaderTest, TooLongRecordStoresOnlyTheFirst128Bytes) {
  OpenImage(Image(E + "S" + std::string(200, 'y')));
  EXPECT_EQ(Read().result, RECORD_TOO_LONG);
  EXPECT_EQ(length_, 0);
  EXPECT_EQ(buffer_[127], 'y');
  EXPECT_EQ(buffer_[128], 0xEE);  // nothing, not even a NUL, past 128 bytes
}

TEST_F(ReaderTest, DeliveredRecordIsNulTerminated) {
  OpenImage(Image(E + "S\x01\x02" + E + "S"));
  ASSERT_EQ(Read().result, RECORD_OK);
  EXPECT_EQ(length_, 4);
  EXPECT_EQ(buffer_[4], 0);
}

TEST_F(ReaderTest, ExhaustedReaderKeepsGivingEmptyLastRecords) {
  OpenImage(Image("S0\r\n"));
  EXPECT_EQ(Read().result, RECORD_LAST);
  EXPECT_EQ(length_, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Read().result, RECORD_LAST);
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(buffer_[0], 0);
  }
}

TEST_F(ReaderTest, ClosedReaderRefusesAndTouchesNothing) {
  EXPECT_FALSE(IsImageOpen());
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  std::int32_t length = 77;
  EXPECT_EQ(ReadRecord(buffer, &length), RECORD_NOT_OPEN);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(CloseImage(), RECORD_NOT_OPEN);

  OpenImage(Image("S0"));
  EXPECT_TRUE(IsImageOpen());
  EXPECT_EQ(CloseImage(), 0);
  EXPECT_FALSE(IsImageOpen());
  EXPECT_EQ(CloseImage(), RECORD_NOT_OPEN);
  EXPECT_EQ(ReadRecord(buffer, &length), RECORD_NOT_OPEN);
  EXPECT_EQ(length, 77);
}

TEST_F(ReaderTest, ReopeningStartsAgainAndDetectsFramingAfresh) {
  const std::string binary = E + "S\x01" + E + "S\x02";
  OpenImage(Image(binary));
  EXPECT_EQ(Read().record, E + "S\x01");
  EXPECT_EQ(CloseImage(), 0);

  OpenImage(&image_);
  EXPECT_EQ(gImageReader.framing, FRAMING_SREC_BINARY);  // kept until the first read
  EXPECT_EQ(Records(ReadAll()), Records({{0, E + "S\x01"}, {-1, E + "S\x02"}}));

  // A new image in another framing, without closing first.
  FirmwareImage text{4, 2, 110, 0, reinterpret_cast<const std::uint8_t*>("S0S1")};
  OpenImage(&text);
  EXPECT_EQ(Records(ReadAll()), Records({{0, "S0"}, {-1, "S1"}}));
  EXPECT_EQ(gImageReader.framing, FRAMING_SREC_TEXT);
}

TEST_F(ReaderTest, FramingOutsideTheFourIsRefused) {
  OpenImage(Image(E + "S\x01" + E + "S\x02"));
  ASSERT_EQ(Read().result, RECORD_OK);
  for (int bad : {-1, 4, 99}) {
    gImageReader.framing = bad;
    EXPECT_EQ(Read().result, RECORD_BAD_FRAMING) << bad;
    EXPECT_EQ(length_, 0);
  }
  // Past the end the empty last record comes first, whatever the framing holds.
  gImageReader.framing = FRAMING_SREC_BINARY;
  EXPECT_EQ(Read().result, RECORD_LAST);
  gImageReader.framing = 9;
  EXPECT_EQ(Read().result, RECORD_LAST);
  EXPECT_EQ(length_, 0);
}

TEST_F(ReaderTest, MarkImageClosedDetachesWithoutCloseImage) {
  OpenImage(Image("S0"));
  MarkImageClosed();
  EXPECT_FALSE(IsImageOpen());
  EXPECT_EQ(CloseImage(), RECORD_NOT_OPEN);
}

}  // namespace
