#include "sim/srecord.h"

#include <gtest/gtest.h>

#include "device_harness.h"
#include "digest/evp_sha256.h"

namespace {

using q57sim::CheckSrecLine;

struct LineCase {
  const char* name;
  std::string text;
  q57sim::SrecFault fault;
};

TEST(SrecLineCheck, ReasonsForEachKindOfBadLine) {
  const LineCase cases[] = {
      {"header", "S00600004844521B\r\n", q57sim::SREC_OK},
      {"S1 data", "S1050000AABB95\r\n", q57sim::SREC_OK},
      {"S3 data", simtest::SrecLine(3, 0x12345678, {1, 2, 3}), q57sim::SREC_OK},
      {"S7 end", "S70500000000FA\r\n", q57sim::SREC_OK},
      {"LF only", "S1050000AABB95\n", q57sim::SREC_LINE_END},
      {"CR only", "S1050000AABB95\r", q57sim::SREC_LINE_END},
      {"CR twice", "S1050000AABB95\r\r\n", q57sim::SREC_SYNTAX},
      {"no S", "X1050000AABB95\r\n", q57sim::SREC_SYNTAX},
      {"type letter", "SX050000AABB95\r\n", q57sim::SREC_SYNTAX},
      {"S4", "S4050000AABB95\r\n", q57sim::SREC_RESERVED_TYPE},
      {"lower case", "S1050000aabb95\r\n", q57sim::SREC_SYNTAX},
      {"space", "S1050000AA BB95\r\n", q57sim::SREC_SYNTAX},
      {"odd digits", "S1050000AABB9\r\n", q57sim::SREC_SYNTAX},
      {"count high", "S1060000AABB94\r\n", q57sim::SREC_COUNT},
      {"count low", "S1040000AABB96\r\n", q57sim::SREC_COUNT},
      {"count below address", "S101FE\r\n", q57sim::SREC_COUNT},
      {"type only", "S1\r\n", q57sim::SREC_COUNT},
      {"checksum", "S1050000AABB96\r\n", q57sim::SREC_CHECKSUM},
      {"end with data", simtest::SrecLine(9, 0, {0x55}), q57sim::SREC_EXTRA_DATA},
      {"too long", "S3" + std::string(600, '0') + "\r\n", q57sim::SREC_TOO_LONG},
  };
  for (const auto& c : cases) {
    const auto check = CheckSrecLine(c.text);
    EXPECT_EQ(check.fault, c.fault) << c.name << ": " << check.reason;
    EXPECT_EQ(check.ok, c.fault == q57sim::SREC_OK) << c.name;
    EXPECT_EQ(check.reason.empty(), c.fault == q57sim::SREC_OK) << c.name;
  }
}

TEST(SrecLineCheck, DecodesAddressWidthAndDataByType) {
  struct {
    int type;
    std::uint32_t address;
  } cases[] = {{1, 0xBEEF},   {2, 0xABCDEF}, {3, 0xFEDCBA98}, {7, 0x80000000},
               {8, 0x123456}, {9, 0x4321},   {0, 0}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> data = q57sim::IsEndRecord(c.type)
                                               ? std::vector<std::uint8_t>{}
                                               : std::vector<std::uint8_t>{9, 0x1B};
    const auto check = CheckSrecLine(simtest::SrecLine(c.type, c.address, data));
    ASSERT_TRUE(check.ok) << "S" << c.type << ": " << check.reason;
    EXPECT_EQ(check.line.type, c.type);
    EXPECT_EQ(check.line.address, c.address) << "S" << c.type;
    EXPECT_EQ(check.line.data, data) << "S" << c.type;
  }
}

TEST(MemoryImage, FlatImageFillsGapsAndCountsOverwrites) {
  q57sim::MemoryImage image;
  const std::uint8_t a[] = {1, 2, 3};
  const std::uint8_t b[] = {9};
  EXPECT_EQ(image.Write(0x1FFE, a, 3), 0u);  // crosses a page boundary
  EXPECT_EQ(image.Write(0x2003, b, 1), 0u);
  EXPECT_EQ(image.Write(0x1FFF, b, 1), 1u);  // overwrites the 2
  EXPECT_EQ(image.ByteCount(), 4u);
  EXPECT_EQ(image.Lowest(), 0x1FFEu);
  EXPECT_EQ(image.Highest(), 0x2003u);
  const std::vector<std::uint8_t> expected = {1, 9, 3, 0xFF, 0xFF, 9};
  EXPECT_EQ(q57sim::FlatImage(image), expected);
  EXPECT_EQ(q57sim::FlatImageSha256(image),
            digest::Sha256Hex(std::string(expected.begin(), expected.end())));
  EXPECT_FALSE(image.At(0x2001).has_value());
  EXPECT_EQ(image.At(0x2000), std::optional<std::uint8_t>(3));
}

TEST(MemoryImage, WholeEmptyPagesBetweenDataAreFilled) {
  q57sim::MemoryImage image;
  const std::uint8_t one[] = {0x42};
  image.Write(0x10, one, 1);
  image.Write(0x10 + 3 * 4096, one, 1);
  const auto flat = q57sim::FlatImage(image);
  ASSERT_EQ(flat.size(), 3u * 4096 + 1);
  EXPECT_EQ(flat.front(), 0x42);
  EXPECT_EQ(flat.back(), 0x42);
  for (std::size_t i = 1; i + 1 < flat.size(); ++i) ASSERT_EQ(flat[i], 0xFF) << i;
  EXPECT_TRUE(q57sim::FlatImageSha256(q57sim::MemoryImage()).empty());
}

}  // namespace
