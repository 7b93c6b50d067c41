// Which image the front end writes, what it calls its version, and the hash of its record lines
// as the device receives them, checked against sha256sum over the same bytes.
#include "cli/image_file/image_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "cli/image_file/image_file.h"
#include "image/image_reader.h"

namespace {

// Gives what the command wrote to stdout. The exit status is dropped, and a failed popen gives an
// empty string.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// The first field of sha256sum's output for what `command` writes.
std::string Sha256Sum(const std::string& command) {
  // A SHA-256 is 32 bytes, so its hex form takes 64 characters; the file name that follows is cut
  // off.
  return Shell(command + " | sha256sum").substr(0, 64);
}

std::string WriteTemp(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + "cli_image_" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

class ImageSourceTest : public ::testing::Test {
 protected:
  // UseImageFile changes state shared by the whole program; without this, a later test that
  // expects the built-in image would see a file's.
  void TearDown() override {
    SetActiveImage(&kEmbeddedFirmwareImage, kEmbeddedFirmwareImage.version, "built-in");
  }
};

TEST_F(ImageSourceTest, BuiltInLinesHashLikeTheStandInFile) {
  EXPECT_EQ(&ActiveImage(), &kEmbeddedFirmwareImage);
  EXPECT_EQ(ActiveImageVersionText(), "1.10");
  EXPECT_EQ(ActiveImageSha256(), Sha256Sum(std::string("cat ") + Q57_TEST_FIRMWARE_SREC));
}

// The device always receives upper-case digits and CR LF, whatever the file holds.
TEST_F(ImageSourceTest, FileLinesHashAsSentNotAsStored) {
  const std::string text =
      "S00600004844521b\n"
      "\n"
      "S1131000000102030405060708090a0b0c0d0e0f64\n"
      "S9030000fc\n";
  const std::string path = WriteTemp("lower_lf.srec", text);
  ASSERT_EQ(UseImageFile(path, std::nullopt), "");
  // Four lines but three records, as the empty line does not count.
  EXPECT_EQ(ActiveImage().recordCount, 3);
  EXPECT_EQ(ActiveImageVersion(), std::nullopt);
  EXPECT_EQ(ActiveImageVersionText(), "unknown");
  EXPECT_EQ(ActiveImageOrigin(), path);
  // Rebuilds the sent form with standard tools: grep drops the empty line, tr raises the hex
  // digits, and sed puts a CR before each LF.
  EXPECT_EQ(ActiveImageSha256(), Sha256Sum("grep . '" + path + "' | tr a-f A-F | sed 's/$/\\r/'"));
  // The raw file must hash differently, or the check above would prove nothing about the
  // conversion.
  EXPECT_NE(ActiveImageSha256(), Sha256Sum("cat '" + path + "'"));
}

TEST_F(ImageSourceTest, HashingBetweenStepsLeavesTheRunsReaderWhereItWas) {
  std::uint8_t first[RECORD_BUFFER_SIZE];
  std::uint8_t second[RECORD_BUFFER_SIZE];
  std::uint8_t expected[RECORD_BUFFER_SIZE];
  std::int32_t length = 0;
  std::int32_t expectedLength = 0;
  OpenImage(&kEmbeddedFirmwareImage);
  ASSERT_EQ(ReadRecord(first, &length), RECORD_OK);
  // The second record, read with no hash in between, is what the second pass must give again.
  ASSERT_EQ(ReadRecord(expected, &expectedLength), RECORD_OK);
  OpenImage(&kEmbeddedFirmwareImage);
  ASSERT_EQ(ReadRecord(first, &length), RECORD_OK);
  // Hashing has to go through all records, yet the reader opened above must stay open and
  // positioned after its first record.
  ActiveImageSha256();
  ASSERT_TRUE(IsImageOpen());
  ASSERT_EQ(ReadRecord(second, &length), RECORD_OK);
  EXPECT_EQ(length, expectedLength);
  EXPECT_EQ(std::string(second, second + length), std::string(expected, expected + length));
  CloseImage();
}

TEST_F(ImageSourceTest, RefusedFileLeavesTheBuiltInImageActive) {
  const std::string path = WriteTemp("bad.srec", "S00600004844521B\r\nS9030000FD\r\n");
  // The checksum is the ones' complement of the byte sum: 03 + 00 + 00 is 03, which gives FC. The
  // file says FD on its second line.
  EXPECT_EQ(UseImageFile(path, 205), path + ":2: bad checksum FD, expected FC");
  EXPECT_EQ(&ActiveImage(), &kEmbeddedFirmwareImage);
  EXPECT_EQ(ActiveImageVersion(), kEmbeddedFirmwareImage.version);
}

TEST_F(ImageSourceTest, PromptNamesTheVersionOrSaysItIsUnknown) {
  const char* format = "%s version %d.%02d?";
  EXPECT_EQ(FormatWithImageVersion(format, "Q"), "Q version 1.10?");
  const std::string path = WriteTemp("good.srec", "S9030000FC\r\n");
  ASSERT_EQ(UseImageFile(path, 7), "");
  EXPECT_EQ(FormatWithImageVersion(format, "Q"), "Q version 0.07?");
  ASSERT_EQ(UseImageFile(path, std::nullopt), "");
  // Without a version, one word takes the place of the whole "%d.%02d", point included.
  EXPECT_EQ(FormatWithImageVersion(format, "Q"), "Q version unknown?");
}

// The value is major * 100 + minor, so "12.05" is 1205. "21474836.47" just fits an int and
// "21474836.48" would overflow. An empty value means refused: signs, blanks, a comma, a missing
// major part or a minor part that is not exactly two digits.
TEST(VersionText, DigitsPointTwoDigits) {
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"1.10", 110},
      {"0.00", 0},
      {"12.05", 1205},
      {"21474836.47", 2147483647},
      {"21474836.48", {}},
      {"1.1", {}},
      {"1", {}},
      {"1.100", {}},
      {".10", {}},
      {"1.a0", {}},
      {"-1.10", {}},
      {"1,10", {}},
      {"", {}},
      {"1.10 ", {}},
      {"1..10", {}},
      {"+1.10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVersionText(c.text), c.value) << c.text;
}

}  // namespace
