// The order slots are shown in: natural order (numbers as numbers), or the labels file's, as the
// board keeps them for the screen and as the page and /state get them.
#include "cli/views/slot_order.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/dashboard/board_json.h"
#include "cli/events/slot_board.h"

namespace cli::views {
namespace {

struct OrderCase {
  const char* name;
  std::vector<std::string> labelled;  // the labels file's names, in its order
  std::vector<std::string> arrived;   // the slots, in the order they appeared
  std::vector<std::string> shown;
};

class SlotOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SlotOrder, BoardAndStateShowSlotsInIt) {
  const OrderCase& c = GetParam();
  events::SlotBoard board;
  events::StationStarted started;
  started.folder = "/dev/serial/by-path";
  started.labelled = c.labelled;
  board.Take(started);
  for (const std::string& slot : c.arrived) {
    events::SlotAdded added;
    added.slot = slot;
    board.Take(added);
  }
  std::vector<std::string> onBoard;
  for (const events::BoardSlot& slot : board.Slots()) onBoard.push_back(slot.slot);
  EXPECT_EQ(onBoard, c.shown);
  std::vector<std::string> inState;
  const nlohmann::json state = dashboard::SnapshotJson(board, {});
  for (const auto& tile : state["slots"]) {
    inState.push_back(tile["slot"].get<std::string>());
  }
  EXPECT_EQ(inState, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotOrder,
    ::testing::Values(
        OrderCase{"NumbersAsNumbers",
                  {},
                  {"Bay 10", "Bay 1", "Bay 19", "Bay 2", "Bay 20"},
                  {"Bay 1", "Bay 2", "Bay 10", "Bay 19", "Bay 20"}},
        OrderCase{"EveryRunOfDigits",
                  {},
                  {"usb-2:10", "usb-10:1", "usb-2:9", "usb-2:1.0"},
                  {"usb-2:1.0", "usb-2:9", "usb-2:10", "usb-10:1"}},
        OrderCase{"LeadingZerosAfterTheNumber",
                  {},
                  {"ttyUSB010", "ttyUSB9", "ttyUSB10", "ttyUSB"},
                  {"ttyUSB", "ttyUSB9", "ttyUSB10", "ttyUSB010"}},
        OrderCase{"TextWithoutNumbersAsText", {}, {"b", "B", "a", "ab"}, {"B", "a", "ab", "b"}},
        OrderCase{"TheLabelsFilesOrder",
                  {"socket-3", "socket-1", "socket-2"},
                  {"socket-1", "socket-2", "socket-3"},
                  {"socket-3", "socket-1", "socket-2"}},
        OrderCase{"NamesTheFileLacksAfterItsOwnInNaturalOrder",
                  {"z", "a"},
                  {"x10", "a", "x9", "z"},
                  {"z", "a", "x9", "x10"}}),
    [](const auto& test) { return std::string(test.param.name); });

// A renamed slot takes its place in the order under its new name.
TEST(SlotOrderRenamed, MovesToItsNewPlace) {
  events::SlotBoard board;
  events::StationStarted started;
  started.folder = "/f";
  board.Take(started);
  for (const char* slot : {"s1", "s2", "s3"}) {
    events::SlotAdded added;
    added.slot = slot;
    board.Take(added);
  }
  events::SlotRenamed renamed;
  renamed.from = "s1";
  renamed.slot = "s20";
  board.Take(renamed);
  std::vector<std::string> onBoard;
  for (const events::BoardSlot& slot : board.Slots()) onBoard.push_back(slot.slot);
  EXPECT_EQ(onBoard, (std::vector<std::string>{"s2", "s3", "s20"}));
}

}  // namespace
}  // namespace cli::views
