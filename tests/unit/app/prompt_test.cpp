/*
 * Checks the download question that FormatDownloadPrompt writes into a caller's buffer. A
 * parameterized test compares the whole text for several versions, using the format from the
 * string table; two plain tests cover a name longer than the buffer and missing arguments.
 */
#include "app/prompt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/string_table.h"

namespace {

std::string Prompt(std::int32_t version) {
  char format[TEXT_CAPACITY];
  LoadText(STR_PROMPT, format, sizeof format);
  char out[128];
  EXPECT_GE(FormatDownloadPrompt(out, sizeof out, format, "Q-VARD Q-57TM3", version), 0);
  return out;
}

struct VersionCase {
  std::int32_t version;
  const char* shown;
};

class PromptVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(PromptVersion, ShowsMajorDotTwoDigitMinor) {
  const std::string expected = std::string("Q-VARD Q-57TM3ファームウェアバージョン( ") +
                               GetParam().shown + " )のダウンロードを開始しますか?";
  EXPECT_EQ(Prompt(GetParam().version), expected);
}

// Versions count hundredths: 110 / 100 is 1 and 110 % 100 is 10. The case 5 needs the zero
// padding, and 2147483647 is the largest int32.
INSTANTIATE_TEST_SUITE_P(Versions, PromptVersion,
                         testing::Values(VersionCase{110, "1.10"}, VersionCase{5, "0.05"},
                                         VersionCase{1234, "12.34"}, VersionCase{100, "1.00"},
                                         VersionCase{0, "0.00"},
                                         VersionCase{2147483647, "21474836.47"}));

TEST(PromptFormat, LongProductNameIsCutAtTheBufferEnd) {
  const std::string name(300, 'N');
  char out[128];
  // With no zero bytes beforehand, strlen finds 127 only if the function writes the terminator
  // itself.
  std::memset(out, 'x', sizeof out);
  const int length = FormatDownloadPrompt(out, sizeof out, "%s %d.%02d", name.c_str(), 110);
  EXPECT_EQ(length, 127);
  EXPECT_EQ(std::strlen(out), 127u);
  EXPECT_EQ(std::string(out), name.substr(0, 127));
}

TEST(PromptFormat, RefusesMissingPieces) {
  char out[16] = "untouched";
  EXPECT_EQ(FormatDownloadPrompt(out, sizeof out, nullptr, "Q", 110), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(FormatDownloadPrompt(nullptr, 16, "%s", "Q", 110), -1);
  EXPECT_EQ(FormatDownloadPrompt(out, 0, "%s", "Q", 110), -1);
}

}  // namespace
