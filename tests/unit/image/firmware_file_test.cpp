// The stand-in S-record file has the shape of the delivered firmware: checked here from the text
// alone, independently of the converter and the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "firmware_srec_text.h"

namespace {

// The S-record text is read and parsed once for the whole suite, and the tests then work on the
// shared records without changing them. Parsing reports nothing itself: a line of the wrong shape
// keeps type -1, and the first test turns that into a failure with its line number. The later
// tests check record types and sizes, load addresses, and the size the records take in binary
// framing.
struct Parsed {
  int type = -1;
  std::vector<std::uint8_t> bytes;  // count, address, data, checksum
};

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the file holds
}

class FirmwareFileTest : public ::testing::Test {
 protected:
  // The suite's data sits behind static pointers because GoogleTest builds a new fixture object
  // for each test.
  static void SetUpTestSuite() {
    text_ = new std::string(FirmwareSrecText());
    lines_ = new std::vector<std::string>(SplitAfterLineFeeds(*text_));
    records_ = new std::vector<Parsed>();
    for (const auto& line : *lines_) {
      Parsed p;
      const std::size_t n = line.size();
      // The length check comes first because n - 2 would wrap on an empty line. 'S', the type,
      // whole hex pairs and CR LF always add up to an even length.
      if (n >= 4 && line[0] == 'S' && line[n - 2] == '\r' && line[n - 1] == '\n' && n % 2 == 0) {
        p.type = line[1] - '0';
        // The bound stops before CR LF: in the 18-character header i runs from 2 to 14, giving 7
        // bytes.
        for (std::size_t i = 2; i + 3 < n; i += 2) {
          const int hi = Nibble(line[i]), lo = Nibble(line[i + 1]);
          if (hi < 0 || lo < 0) {
            p.type = -1;
            break;
          }
          p.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
      }
      // Malformed lines are stored too, so index i stays line i + 1 in the messages.
      records_->push_back(p);
    }
  }
  static void TearDownTestSuite() {
    delete text_;
    delete lines_;
    delete records_;
  }

  static std::string* text_;
  static std::vector<std::string>* lines_;
  static std::vector<Parsed>* records_;
};

std::string* FirmwareFileTest::text_ = nullptr;
std::vector<std::string>* FirmwareFileTest::lines_ = nullptr;
std::vector<Parsed>* FirmwareFileTest::records_ = nullptr;

TEST_F(FirmwareFileTest, EveryLineIsAWellFormedRecord) {
  EXPECT_EQ(text_->size(), 521702u);
  ASSERT_EQ(records_->size(), 9319u);
  for (std::size_t i = 0; i < records_->size(); ++i) {
    const Parsed& p = (*records_)[i];
    ASSERT_GE(p.type, 0) << "line " << i + 1 << " is not upper-case S-record text with CR LF";
    ASSERT_FALSE(p.bytes.empty());
    // The count byte leaves itself out: the header holds 7 bytes and its count is 6.
    EXPECT_EQ(p.bytes[0], p.bytes.size() - 1) << "count, line " << i + 1;
    unsigned sum = 0;
    // The checksum is the inverted low byte of the sum before it. For the header 06+00+00+48+44+52
    // is E4 in hex, and its inverse is 1B.
    for (std::size_t k = 0; k + 1 < p.bytes.size(); ++k) sum += p.bytes[k];
    EXPECT_EQ(p.bytes.back(), static_cast<std::uint8_t>(~sum)) << "checksum, line " << i + 1;
  }
}

TEST_F(FirmwareFileTest, HeaderDataRecordsAndEndRecord) {
  ASSERT_EQ(records_->size(), 9319u);
  EXPECT_EQ(lines_->front(), "S00600004844521B\r\n");
  EXPECT_EQ(records_->back().type, 7);
  EXPECT_EQ(records_->back().bytes.size(), 6u);

  std::map<std::size_t, int> dataSizes;
  for (std::size_t i = 1; i + 1 < records_->size(); ++i) {
    ASSERT_EQ((*records_)[i].type, 3) << "line " << i + 1;
    // Six bytes are not data: the count, four address bytes and the checksum.
    ++dataSizes[(*records_)[i].bytes.size() - 6];
  }
  EXPECT_EQ(dataSizes, (std::map<std::size_t, int>{{8, 3}, {16, 1}, {18, 1}, {20, 9312}}));
}

TEST_F(FirmwareFileTest, DataSpanTheLoadAddressesWithoutOverlapAndOutOfOrder) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // [start, end) in stored order
  for (std::size_t i = 1; i + 1 < records_->size(); ++i) {
    const auto& b = (*records_)[i].bytes;
    // Byte 0 is the count, so the big-endian address starts at b[1].
    const std::uint32_t start = (std::uint32_t{b[1]} << 24) | (std::uint32_t{b[2]} << 16) |
                                (std::uint32_t{b[3]} << 8) | b[4];
    spans.emplace_back(start, start + static_cast<std::uint32_t>(b.size() - 6));
  }
  // This has to be asked before the sort below, which destroys the stored order.
  const bool ordered = std::is_sorted(spans.begin(), spans.end());
  EXPECT_FALSE(ordered);

  std::sort(spans.begin(), spans.end());
  EXPECT_EQ(spans.front().first, 0u);
  EXPECT_EQ(spans.back().second - 1, 0x7F807u);
  // The ends are exclusive, so records that merely touch are allowed, and so are gaps.
  for (std::size_t i = 1; i < spans.size(); ++i)
    EXPECT_LE(spans[i - 1].second, spans[i].first) << "records overlap at " << spans[i].first;
}

// What the build makes of it: sizes and escapes in the binary framing.
TEST_F(FirmwareFileTest, BinaryFramingFigures) {
  std::size_t framed = 0, longest = 0;
  int escapes = 0, escapedRecords = 0;
  for (const Parsed& p : *records_) {
    const auto e = static_cast<int>(std::count(p.bytes.begin(), p.bytes.end(), 0x1B));
    // The 3 stands for ESC, 'S' and the type byte, and each 0x1B among the other bytes is doubled:
    // the header takes 3 + 7 + 1 = 11.
    const std::size_t size = 3 + p.bytes.size() + static_cast<std::size_t>(e);
    framed += size;
    longest = std::max(longest, size);
    escapes += e;
    escapedRecords += e > 0;
  }
  EXPECT_EQ(framed, 270541u);
  EXPECT_EQ(escapes, 371);
  EXPECT_EQ(escapedRecords, 295);
  EXPECT_EQ(longest, 34u);
}

}  // namespace
