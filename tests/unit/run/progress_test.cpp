// The progress scale and the percent label.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/run.h"
#include "tests/unit/run/run_harness.h"

namespace run_test {
namespace {

// One row of the table below: the bar position expected after `sent` of `count` records.
struct RecordProgressCase {
  std::int32_t sent;
  std::int32_t count;
  std::int32_t position;
};

void PrintTo(const RecordProgressCase& c, std::ostream* os) {
  *os << c.sent << " of " << c.count;
}

// The expected positions follow 10 + sent * 940 / count, rounded down and held between 10 and 950.
// For 1 of 12 that is 10 + 78 = 88, and for 9318 of 9319 it is 949, so 950 is kept for the last
// record.
class RecordProgressTest : public ::testing::TestWithParam<RecordProgressCase> {};

TEST_P(RecordProgressTest, GivesTheBarPosition) {
  EXPECT_EQ(RecordProgress(GetParam().sent, GetParam().count), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, RecordProgressTest,
    ::testing::Values(RecordProgressCase{1, 9319, 10}, RecordProgressCase{10, 9319, 11},
                      RecordProgressCase{9318, 9319, 949}, RecordProgressCase{9319, 9319, 950},
                      RecordProgressCase{1, 12, 88}, RecordProgressCase{3, 1, 950},
                      // Past 2^31 / 940 records the product needs more than 32 bits.
                      RecordProgressCase{2000000, 2100000, 905},
                      RecordProgressCase{2100000, 2100000, 950},
                      // Never a division by zero, never off the record range.
                      RecordProgressCase{1, 0, 10}, RecordProgressCase{5, -3, 10},
                      RecordProgressCase{13, 12, 950}, RecordProgressCase{0, 12, 10}));

// The label shows progress / 10 rounded down: 10, 11 and 19 share one "1%" label, and 950, 952 and
// 957 share "95%". The values 0 to 9 expect no label at all.
TEST_F(RunTest, PercentLabelChangesOnlyWithTheWholePercent) {
  const std::vector<int> progress = {0, 2, 4, 6, 9, 10, 11, 19, 20, 950, 952, 957, 960, 997, 1000};
  for (int value : progress) {
    gRunState.progress = value;
    UpdatePercentLabel(Dialog());
  }
  EXPECT_EQ(fake_view::LabelTexts(),
            (std::vector<std::string>{"  1%完了", "  2%完了", " 95%完了", " 96%完了", " 99%完了",
                                      "100%完了"}));
  // Each rewrite is followed by a repaint.
  const auto& events = fake_view::Events();
  // The ASSERT comes before the lookup so that a label written as the very last event fails the
  // test instead of reading past the end.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == fake_view::Kind::kSetPercentText) {
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1].kind, fake_view::Kind::kUpdate);
    }
  }
}

}  // namespace
}  // namespace run_test
