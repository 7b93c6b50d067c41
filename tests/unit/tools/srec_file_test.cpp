// The S-record library on the order of a file's records, judged as the device judges the lines it
// receives: a count record matches the data records before it, count and termination records
// carry no data, the termination record is the last record. The allow options relax only their
// own check, never these.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "srec/srec_file.h"

namespace {

// One S-record line (no line end) with a correct count and checksum.
std::string Srec(int type, const std::vector<std::uint8_t>& address,
                 const std::vector<std::uint8_t>& data = {}) {
  std::vector<std::uint8_t> body;
  // The count covers address, data and the checksum still to come, but not itself: two address and
  // three data bytes give 06. The cast keeps one byte, so address and data together must not
  // exceed 254 bytes.
  body.push_back(static_cast<std::uint8_t>(address.size() + data.size() + 1));
  body.insert(body.end(), address.begin(), address.end());
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : body) sum += b;
  // The checksum is the complement of the low byte of the sum. For kHeader, 06 + 48 + 44 + 52 is
  // E4, which gives 1B.
  body.push_back(static_cast<std::uint8_t>(~sum));
  std::string line = "S" + std::to_string(type);
  char hex[3];
  for (auto b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

// Each line gets CR LF, the last one too, so an empty string in the list becomes a blank line with
// a line number of its own. Texts with LF or an open last line are put together by hand.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// The address length follows the type: two bytes for S0, S1 and S9, three for S2 and S8, four for
// S3 and S7. A different length would move the border between address and data, and a termination
// record could then seem to carry data.
const std::string kHeader = Srec(0, {0, 0}, {'H', 'D', 'R'});
const std::string kData1 = Srec(1, {0x10, 0x00}, {1, 2, 3});
const std::string kData2 = Srec(2, {0x01, 0x10, 0x00}, {4, 5});
const std::string kData3 = Srec(3, {0, 0, 0x20, 0}, {6});
const std::string kEnd7 = Srec(7, {0, 0, 0, 0});
const std::string kEnd8 = Srec(8, {0, 0, 0});
const std::string kEnd9 = Srec(9, {0, 0});

// An S5 record holds its count in the address field, 16 bits with the high byte first; the casts
// drop higher bits. Count5(3) gives S5030003F9.
std::string Count5(unsigned records) {
  return Srec(5, {static_cast<std::uint8_t>(records >> 8), static_cast<std::uint8_t>(records)});
}
// The same with 24 bits: Count6(4) gives S604000004F7.
std::string Count6(unsigned records) {
  return Srec(6, {static_cast<std::uint8_t>(records >> 16), static_cast<std::uint8_t>(records >> 8),
                  static_cast<std::uint8_t>(records)});
}

struct RefusedCase {
  const char* name;
  std::string text;
  // Counted from 1, blank lines included: the record at fault, or the last record when the
  // termination is missing.
  std::size_t line;
  const char* reason;  // a part of the reason
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of RefusedCase;
// without it a failing case would be shown as raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordOrderRefused : public ::testing::TestWithParam<RefusedCase> {};

// Each text is converted twice, under the default rules and with both allow options on, and must
// give the same line and reason. The texts have correct checksums and short records, so neither
// option has a fault of its own to excuse.
TEST_P(RecordOrderRefused, NamesTheLineAndTheReasonWhateverTheAllowOptions) {
  const RefusedCase& c = GetParam();
  srec::Rules lenient;
  lenient.allowBadChecksums = true;
  lenient.allowLongRecords = true;
  for (const srec::Rules& rules : {srec::Rules{}, lenient}) {
    const srec::Conversion result = srec::ConvertText(c.text, rules);
    // ASSERT, because the lines below read the fault, which an accepted text does not have.
    ASSERT_TRUE(result.fault.has_value()) << "accepted";
    EXPECT_EQ(result.fault->line, c.line) << result.fault->reason;
    EXPECT_NE(result.fault->reason.find(c.reason), std::string::npos) << result.fault->reason;
  }
}

// A header is not a data record, so a header followed by an S5 of 1 is refused against 0. A count
// is checked where it stands, so data after it cannot make it right. A second termination record
// is a fault even when its type differs from the first. The names become test names, so they must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SrecFile, RecordOrderRefused,
    ::testing::Values(
        RefusedCase{"data_after_s9", Lines({kHeader, kData1, kEnd9, kData3}), 4,
                    "S3 record after the termination record on line 3"},
        RefusedCase{"header_after_s7", Lines({kData3, kEnd7, kHeader}), 3,
                    "S0 record after the termination record on line 2"},
        // Blank lines are skipped, and counted.
        RefusedCase{"after_s8_past_blank_lines", Lines({kEnd8, "", "", kData2}), 4,
                    "after the termination record on line 1"},
        RefusedCase{"count_after_s9", Lines({kData1, kEnd9, Count5(1)}), 3,
                    "S5 record after the termination record on line 2"},
        RefusedCase{"two_s9", Lines({kHeader, kData1, kEnd9, kEnd9}), 4,
                    "second termination record (S9); the file already ended on line 3"},
        RefusedCase{"s7_then_s9", Lines({kData3, kEnd7, kEnd9}), 3,
                    "second termination record (S9); the file already ended on line 2"},
        RefusedCase{"s5_below_data_records", Lines({kHeader, kData1, kData1, Count5(1), kEnd9}), 4,
                    "S5 count record holds 1, but 2 data records come before it"},
        RefusedCase{"s5_above_data_records", Lines({kData1, Count5(2), kEnd9}), 2,
                    "S5 count record holds 2, but 1 data record comes before it"},
        RefusedCase{"s5_counting_records_after_it", Lines({kData1, Count5(2), kData1, kEnd9}), 2,
                    "holds 2, but 1 data record comes before it"},
        // A second count record counts from the start of the file, not from the first count.
        RefusedCase{"second_s5_counting_from_the_first",
                    Lines({kData1, Count5(1), kData2, Count5(1), kEnd9}), 4,
                    "holds 1, but 2 data records come before it"},
        RefusedCase{"s6_wrong", Lines({kData1, kData2, kData3, Count6(4), kEnd8}), 4,
                    "S6 count record holds 4, but 3 data records come before it"},
        RefusedCase{"s5_counting_the_header", Lines({kHeader, Count5(1), kEnd9}), 2,
                    "holds 1, but 0 data records come before it"},
        RefusedCase{"data_in_s9", Lines({kData1, Srec(9, {0, 0}, {0xAA})}), 2,
                    "S9 record carries 1 data byte; count and termination records carry none"},
        RefusedCase{"data_in_s8", Lines({kData1, Srec(8, {0, 0, 0}, {1, 2})}), 2,
                    "S8 record carries 2 data bytes"},
        RefusedCase{"data_in_s7", Lines({kData1, Srec(7, {0, 0, 0, 0}, {1, 2, 3})}), 2,
                    "S7 record carries 3 data bytes"},
        RefusedCase{"data_in_s5", Lines({kData1, Srec(5, {0, 1}, {0}), kEnd9}), 2,
                    "S5 record carries 1 data byte;"},
        RefusedCase{"data_in_s6", Lines({kData1, Srec(6, {0, 0, 1}, {0}), kEnd9}), 2,
                    "S6 record carries 1 data byte;"},
        RefusedCase{"no_termination", Lines({kHeader, kData1, kData3}), 3,
                    "no termination record (S7, S8 or S9): the file ends after this record"},
        // How to add one with the usual converter, which leaves it out without a start address.
        RefusedCase{"no_termination_says_how_to_add_one", Lines({kHeader, kData1}), 2,
                    "add one: srec_cat IN -o OUT -execution-start-address=0x..."},
        // The line named is the last record's, not a blank line after it.
        RefusedCase{"no_termination_then_blank_lines", Lines({kHeader, kData1, "", ""}), 2,
                    "no termination record"},
        RefusedCase{"no_termination_no_final_line_end", kHeader + "\n" + Count5(0), 2,
                    "no termination record"},
        RefusedCase{"header_only", Lines({kHeader}), 1, "no termination record"}),
    [](const auto& p) { return std::string(p.param.name); });

struct AcceptedCase {
  const char* name;
  std::string text;
  // The total of records kept, not only data: a header, three data records, a count and a
  // termination make 6.
  std::int32_t records;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordOrderAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(RecordOrderAccepted, KeepsEveryRecord) {
  const AcceptedCase& c = GetParam();
  const srec::Conversion result = srec::ConvertText(c.text);
  ASSERT_FALSE(result.fault.has_value()) << result.fault->line << ": " << result.fault->reason;
  EXPECT_EQ(result.image.recordCount, c.records);
}

// The device compares a count with the data records received, modulo the width of its field.
std::string ManyRecordsThenCount5(unsigned records) {
  std::string text;
  const std::string line = kData1 + "\n";
  text.reserve(line.size() * records + 32);
  for (unsigned i = 0; i < records; ++i) text += line;
  // For 65537 records, 0x10001, the mask leaves a count of 1. The count and termination records
  // bring the total to 65539.
  return text + Count5(records & 0xFFFF) + "\n" + kEnd9 + "\n";
}

// A count may stand before any data if it holds 0, and may appear more than once; S5 and S6 can be
// mixed, as each counts all data records so far. Blank lines after the termination record add
// nothing to the total.
INSTANTIATE_TEST_SUITE_P(
    SrecFile, RecordOrderAccepted,
    ::testing::Values(
        AcceptedCase{"termination_only", Lines({kEnd9}), 1},
        AcceptedCase{"every_kind_in_order",
                     Lines({kHeader, kData1, kData2, kData3, Count5(3), kEnd7}), 6},
        AcceptedCase{"count_of_none_first", Lines({Count5(0), kData1, kEnd8}), 3},
        AcceptedCase{"counts_from_the_start",
                     Lines({kData1, Count5(1), kData2, Count6(2), kData3, Count5(3), kEnd9}), 7},
        AcceptedCase{"blank_lines_after_termination", Lines({kData1, kEnd9, "", ""}) + "\n", 2},
        AcceptedCase{"s5_wraps_like_the_device", ManyRecordsThenCount5(65537), 65539}),
    [](const auto& p) { return std::string(p.param.name); });

// The fuzzer's seeds say by name what they are: every valid_* seed is taken, every bad_* one is
// refused.
TEST(SrecFuzzCorpus, SeedsAreWhatTheirNamesSay) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Q57_TEST_SREC_CORPUS)) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const srec::Conversion result = srec::ConvertText(text.str());
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    if (name.rfind("valid_", 0) == 0) {
      EXPECT_FALSE(result.fault.has_value())
          << name << ":" << result.fault->line << ": " << result.fault->reason;
    } else {
      // A seed with neither prefix fails here instead of being passed over.
      EXPECT_EQ(name.rfind("bad_", 0), 0u) << name << " is neither valid_* nor bad_*";
      EXPECT_TRUE(result.fault.has_value()) << name << " is accepted";
    }
    ++seeds;
  }
  // An empty folder would otherwise pass without having tested anything.
  EXPECT_GT(seeds, 0);
}

}  // namespace
