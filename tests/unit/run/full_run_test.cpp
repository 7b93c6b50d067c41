// One whole run of the embedded image against a scripted device.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/messages.h"
#include "image/firmware_image.h"
#include "run/run.h"
#include "tests/unit/run/run_harness.h"

namespace run_test {
namespace {

TEST_F(RunTest, EmbeddedImageRunsToSuccess) {
  const std::int32_t count = kEmbeddedFirmwareImage.recordCount;
  ASSERT_GT(count, 10);
  fake::SetLogging(false);  // 9319 lines: keep the test quick
  fake::FakePort& device = fake::Port("COM1");
  ScriptIdentifiedDevice(device);
  ScriptDownloadMode(device);
  int lines = 0;
  std::size_t bytes = 0;
  bool crlfEverywhere = true;
  device.responder = [&](fake::FakePort& p, const std::string& w) {
    if (w.empty() || w[0] != 'S') return;
    ++lines;
    bytes += w.size();
    crlfEverywhere = crlfEverywhere && w.size() >= 4 && w.compare(w.size() - 2, 2, "\r\n") == 0;
    if (lines == count) p.Send(fake::Bytes({0x1B, 0x72, 0x1B, 0x94}));
  };

  Drive(count + 100);

  EXPECT_TRUE(gRunState.succeeded);
  EXPECT_EQ(lines, count);
  EXPECT_TRUE(crlfEverywhere);
  EXPECT_EQ(fake_view::MainPosts(), (std::vector<unsigned>{WMA_SHOW_SUCCESS}));

  // Positions: set-up 0, COM1 0, "ati3" 10, then one per record, the end of data, completion.
  const std::vector<int> positions = fake_view::BarPositions();
  ASSERT_EQ(positions.size(), static_cast<std::size_t>(count) + 5);
  EXPECT_EQ(positions[3], 10) << "after the first record";
  EXPECT_EQ(positions[3 + 9], 11) << "after the tenth record";
  EXPECT_EQ(positions[3 + count - 1], 950) << "after the last record";
  for (std::size_t i = 4; i < positions.size(); ++i) {
    ASSERT_GE(positions[i], positions[i - 1]) << "the bar never moves back";
  }
  EXPECT_EQ(positions.back(), 1000);

  // The label counts whole percents from 1 to 95, then 100.
  const std::vector<std::string> labels = fake_view::LabelTexts();
  ASSERT_EQ(labels.size(), 96u);
  EXPECT_EQ(labels.front(), "  1%完了");
  EXPECT_EQ(labels[labels.size() - 2], " 95%完了");
  EXPECT_EQ(labels.back(), "100%完了");
}

}  // namespace
}  // namespace run_test
