// The converter run on small files: bad input fails with "file:line: reason", a non-zero exit
// and no output file; good input is converted whatever its line ends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One S-record line (no line end) with a correct count and checksum.
std::string Srec(int type, const std::vector<std::uint8_t>& address,
                 const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> body;
  // The count byte takes in address, data and checksum, not itself: Data(4, 0x41) has 4 + 4 + 1,
  // so 09.
  body.push_back(static_cast<std::uint8_t>(address.size() + data.size() + 1));
  body.insert(body.end(), address.begin(), address.end());
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : body) sum += b;
  // Only the low byte of the sum matters: for Data(4, 0x41) the sum is 0x11D, and 1D is
  // complemented to E2.
  body.push_back(static_cast<std::uint8_t>(~sum));
  std::string line = "S" + std::to_string(type);
  char hex[3];
  for (auto b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

// A file that cannot be opened gives an empty string, so a missing file and an empty one look
// alike here; Exists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  return std::ifstream(path).good();
}

struct Conversion {
  // Set to -1 when the shell that runs the converter did not exit normally, which the tests for
  // failure also take as non-zero.
  int exitCode;
  std::string errors;
  std::string output;  // the generated source, empty when none was written
};

class SrecToImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    // The name of a parameterized test holds a slash, as in FailsWithFileLineAndReason/not_srec,
    // which would make the path point into a folder that nothing here creates.
    for (char& c : name)
      if (c == '/') c = '_';
    base_ = ::testing::TempDir() + "srec_to_image_" + name;
    input_ = base_ + ".srec";
    output_ = base_ + ".cpp";
  }
  void TearDown() override {
    std::remove(input_.c_str());
    std::remove(output_.c_str());
    std::remove((base_ + ".err").c_str());
  }

  Conversion Convert(const std::string& content, const std::string& options = "--version 110") {
    {
      // The inner block closes the stream, so the content is written out before the converter
      // reads it. Binary mode keeps CR LF and a lone CR as given.
      std::ofstream in(input_, std::ios::binary);
      in << content;
    }
    // A test may call this several times; an output left by an earlier run would look like the
    // product of this one.
    std::remove(output_.c_str());
    const std::string command = std::string("\"") + Q57_TEST_SREC_TO_IMAGE + "\" " + options +
                                " \"" + input_ + "\" \"" + output_ + "\" 2> \"" + base_ + ".err\"";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so it has to be unpacked.
    Conversion run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(base_ + ".err"), ""};
    if (Exists(output_)) run.output = ReadFile(output_);
    return run;
  }

  std::string base_, input_, output_;
};

// In the image this record takes 11 bytes: its checksum is 1B, the escape byte, and is doubled.
const std::string kHeader = "S00600004844521B";
const std::string kEnd = "S9030000FC";

// An S3 record of `count` data bytes of `value`, the first `escapes` of them 0x1B.
std::string Data(int count, std::uint8_t value, int escapes = 0) {
  // Framed, the record takes 3 lead bytes, the count, 4 address bytes, the data and the checksum:
  // 9 more than `count`, and one more for each 0x1B among the count, address, data and checksum.
  // `escapes` must not exceed `count`, or the loop writes past the vector.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(count), value);
  for (int i = 0; i < escapes; ++i) data[static_cast<std::size_t>(i)] = 0x1B;
  return Srec(3, {0, 0, 0x10, 0}, data);
}

struct BadCase {
  const char* name;
  std::string content;
  // Counted from 1. Text without records is blamed on the line where it ends, so two line ends
  // give 3.
  int line;
  const char* reason;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

// The parameter comes from WithParamInterface, since TestWithParam would bring in a second
// ::testing::Test beside the fixture's.
class BadInputTest : public SrecToImageTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInputTest, FailsWithFileLineAndReason) {
  const BadCase& c = GetParam();
  const Conversion run = Convert(c.content);
  EXPECT_NE(run.exitCode, 0);
  const std::string where = input_ + ":" + std::to_string(c.line) + ": ";
  // The errors must begin with the place, so nothing may be printed before it; the reason may
  // stand anywhere in the text.
  EXPECT_EQ(run.errors.rfind(where, 0), 0u) << run.errors;
  EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
  EXPECT_FALSE(Exists(output_)) << "no output may be left for the build to use";
}

// Some lines are right but for one thing, so that they reach the check they name. S90200FD has a
// count that agrees with its two bytes and a correct checksum, but leaves one address byte where
// S9 needs two. S9040000FB has the checksum that suits its count, but only three bytes follow the
// count.
INSTANTIATE_TEST_SUITE_P(
    SrecToImage, BadInputTest,
    ::testing::Values(
        BadCase{"not_srec", kHeader + "\r\nhello\r\n", 2, "not an S-record line"},
        BadCase{"leading_space", " " + kEnd + "\r\n", 1, "not an S-record line"},
        BadCase{"lone_s", "S\r\n", 1, "not an S-record line"},
        BadCase{"whitespace_only", kHeader + "\r\n \r\n", 2, "not an S-record line"},
        BadCase{"odd_digits", kHeader + "\r\nS9030000F\r\n", 2, "odd number of hex digits"},
        BadCase{"non_hex_digit", "S9030000FG\n", 1, "non-hex digit 'G'"},
        BadCase{"trailing_space", kEnd + " \r\n", 1, "non-hex digit ' '"},
        BadCase{"bare_cr_inside", kEnd + "\r" + kEnd + "\n", 1, "non-hex digit 0x0D"},
        BadCase{"no_count", "S9\r\n", 1, "no count"},
        BadCase{"count_too_big", "S9040000FB\r\n", 1, "count 4 disagrees"},
        BadCase{"count_too_small", "S9020000FC\r\n", 1, "count 2 disagrees"},
        BadCase{"count_below_address", "S90200FD\r\n", 1, "too small for an S9 record"},
        BadCase{"bad_checksum", kHeader + "\n" + "S9030000FD\n", 2, "bad checksum FD, expected FC"},
        BadCase{"unknown_type_4", "S4030000FC\r\n", 1, "unknown record type '4'"},
        BadCase{"unknown_type_letter", "SX030000FC\r\n", 1, "unknown record type 'X'"},
        // 3 + count + 1 + 120 data bytes: 128 framed bytes, one too many.
        BadCase{"framed_record_too_long", kHeader + "\r\n" + Data(119, 0x41) + "\r\n", 2,
                "takes 128 bytes in the image; the limit is 127"},
        // 127 before escaping, 128 once the one 0x1B is doubled.
        BadCase{"too_long_once_escaped", Data(118, 0x41, 1), 1,
                "takes 128 bytes in the image; the limit is 127"},
        BadCase{"empty_file", "", 1, "no S-records"},
        BadCase{"blank_lines_only", "\r\n\n", 3, "no S-records"},
        // Blank lines are skipped but counted.
        BadCase{"line_number_after_blank", kHeader + "\r\n\r\nS9030000FD\r\n", 3, "bad checksum"},
        // The order of the records, as the device takes them (the library's own tests have the
        // cases).
        BadCase{"record_after_termination",
                kHeader + "\r\n" + kEnd + "\r\n" + Data(4, 0x41) + "\r\n", 3,
                "S3 record after the termination record on line 2"},
        // The build says how to add one, as the front end does.
        BadCase{"no_termination", kHeader + "\r\n" + Data(4, 0x41) + "\r\n", 2,
                "no termination record (S7, S8 or S9): the file ends after this record, and the "
                "device needs one as the last record; srec_cat leaves it out unless given an "
                "execution start address, so add one: srec_cat IN -o OUT "
                "-execution-start-address=0x..."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SrecToImageTest, LineEndsDoNotChangeTheImage) {
  // Twenty escape bytes become 40 in the image, so the length checked below covers the doubling as
  // well.
  const std::string lines[] = {kHeader, Data(20, 0x1B), kEnd};
  std::string crlf, lf, noFinalEnd;
  for (const auto& l : lines) {
    crlf += l + "\r\n";
    lf += l + "\n";
  }
  noFinalEnd = lf.substr(0, lf.size() - 1);

  const Conversion a = Convert(crlf);
  ASSERT_EQ(a.exitCode, 0) << a.errors;
  EXPECT_TRUE(a.errors.empty());
  EXPECT_EQ(Convert(lf).output, a.output);
  EXPECT_EQ(Convert(noFinalEnd).output, a.output);
  // 11 + (3 + 1 + 4 + 20 * 2 + 1) + 7 bytes, 3 records, version 110.
  EXPECT_NE(a.output.find("= {67u, 3, 110, 0u, kImageBytes}"), std::string::npos) << a.output;
}

TEST_F(SrecToImageTest, RecordOfExactly127FramedBytesIsAccepted) {
  // 3 + 1 + 4 + 118 + 1 is 127; one data byte more is the framed_record_too_long case.
  const Conversion run = Convert(Data(118, 0x41) + "\r\n" + kEnd + "\r\n");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  // 127 + 7 bytes for the S9 record.
  EXPECT_NE(run.output.find("= {134u, 2, 110, 0u, kImageBytes}"), std::string::npos);
}

TEST_F(SrecToImageTest, AllowOptionsLetTestImagesCarryFaults) {
  // Two faults, one for each allow option: a record of 128 framed bytes, and an S9 checksum of FD
  // where FC is right.
  const std::string faulty = kHeader + "\r\n" + Data(119, 0x41) + "\r\nS9030000FD\r\n";
  EXPECT_NE(Convert(faulty).exitCode, 0);
  const Conversion run =
      Convert(faulty, "--version 7 --allow-bad-checksums --allow-long-records --symbol kOther");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.output.find("const FirmwareImage kOther = {"), std::string::npos);
  // Syntax is still checked.
  EXPECT_NE(Convert("S9040000FB\r\n", "--version 1 --allow-bad-checksums").exitCode, 0);
}

TEST_F(SrecToImageTest, CommandLineMistakesAreRefused) {
  const struct {
    const char* options;
  } cases[] = {{""},
               {"--version"},
               {"--version 1.1"},
               {"--version -1"},
               {"--version 2147483648"},
               {"--version 110 --frobnicate"}};
  for (const auto& c : cases) {
    // The input is good, so the options alone cause the refusal. After a bare --version the input
    // path stands where the number belongs, and 2147483648 is one above the largest signed 32-bit
    // integer.
    const Conversion run = Convert(kEnd + "\r\n", c.options);
    EXPECT_NE(run.exitCode, 0) << c.options;
    EXPECT_FALSE(Exists(output_)) << c.options;
  }
}

TEST_F(SrecToImageTest, MissingInputFileFails) {
  // Built by hand because Convert would first write the input file.
  const std::string command = std::string("\"") + Q57_TEST_SREC_TO_IMAGE +
                              "\" --version 110 /nonexistent/in.srec \"" + output_ +
                              "\" 2> /dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_FALSE(Exists(output_));
}

}  // namespace
