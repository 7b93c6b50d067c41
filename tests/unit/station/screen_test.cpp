// The station's screen: every line within the window whatever its size and language, the last

#include <nlohmann/json.hpp>
// result always shown, a compact view when the slots outnumber the rows; the tally's text.
#include "cli/station/station_screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/terminal/columns.h"
#include "cli/texts/texts.h"

namespace cli::station {
namespace {

// Group and state get the same text, so a count of slots can be checked against the state strings.
// The fixed fraction of 0.42 is where the bars and the 42% expected below come from.
ScreenRow Row(const std::string& name, const std::string& state, const std::string& last,
              long changed) {
  ScreenRow row;
  row.name = name;
  row.group = state;
  row.state = state;
  row.showBar = true;
  row.status.fraction = 0.42;
  row.status.bytesPerSecond = 11520;
  row.info = "Q57TM3 FW 1.00 SN 57000123";
  row.last = last;
  row.changed = changed;
  return row;
}

// Even rows are busy and have no result yet; odd rows hold the failure. The index is also the time
// of change, so the highest-numbered rows changed last.
std::vector<ScreenRow> Rows(int count) {
  std::vector<ScreenRow> rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back(Row("pci-0000:00:14.0-usb-0:" + std::to_string(i) + ":1.0-port0",
                       i % 2 == 0 ? "sending records 3914/9319" : "remove the unit",
                       i % 2 == 0 ? "" : "009 the device reported an error", i));
  }
  return rows;
}

// 57 ok and 2 failed make 59 units; over 5293 s that is 59 * 3600 / 5293 = 40.1 units an hour, and
// the time reads 1:28:13.
ScreenHeader Header() {
  ScreenHeader header;
  header.title = "/dev/serial/by-path";
  header.tally.ok = 57;
  header.tally.failedByCode = {{9, 1}, {12, 1}};
  header.seconds = 5293;
  return header;
}

// The parameters are the window's columns and whether the texts are Japanese.
class StationScreenWidths : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override {
    SetLanguage(std::get<1>(GetParam()) ? Language::kJapanese : Language::kEnglish);
  }
  // The language outlives a single test, so it is set back for the tests that expect English text.
  void TearDown() override { SetLanguage(Language::kEnglish); }
};

TEST_P(StationScreenWidths, EveryLineFitsTheWindow) {
  const int columns = std::get<0>(GetParam());
  // With 0 for the rows nothing is folded: four slots give the header and four lines.
  const std::vector<std::string> lines = StationScreen(Header(), Rows(4), columns, 0);
  ASSERT_EQ(lines.size(), 5u);
  // Columns are measured, not bytes: a kana or kanji takes three bytes in UTF-8 but two columns.
  for (const std::string& line : lines) EXPECT_LE(DisplayWidth(line), columns) << line;
}

INSTANTIATE_TEST_SUITE_P(Windows, StationScreenWidths,
                         ::testing::Combine(::testing::Values(20, 40, 80, 100, 132, 200),
                                            ::testing::Bool()));

// A failed unit's row in windows ever narrower: the information line goes first, then the bar
// shortens, the rate goes, the state and the name are cut; the result stays whole.
TEST(StationScreen, ColumnsGiveWaySoThatTheLastResultShows) {
  struct Window {
    int columns;
    const char* info;  // what is left of the information line
    bool rate;
    const char* bar;
    const char* name;  // how the row starts
  };
  for (const Window& w : {
           Window{200, "Q57TM3 FW 1.00 SN 57000123", true, "[########............]",
                  "pci-0000:00:14.0-usb-0:1:1.0-port0  remove the unit  "},
           Window{150, "Q57TM3 FW 1.0", true, "[########............]", "pci-0000:"},
           Window{132, "", true, "[####......]", "pci-0000:"},
           Window{119, "", false, "[####......]", "pci-0000:"},
           Window{100, "", false, "[####......]",
                  "..00:00:14.0-usb-0:1:1.0-port0  remove the unit  ["},
       }) {
    const std::string row = StationScreen(Header(), Rows(2), w.columns, 0)[2];
    EXPECT_LE(DisplayWidth(row), w.columns);
    EXPECT_EQ(row.rfind(w.name, 0), 0u) << w.columns << "\n" << row;
    // 0.42 of a bar of 20 cells fills 8 of them, and of a bar of 10 cells 4.
    EXPECT_NE(row.find(std::string(w.bar) + "  42%  "), std::string::npos) << w.columns << row;
    EXPECT_EQ(row.find("kB/s") != std::string::npos, w.rate) << w.columns << "\n" << row;
    EXPECT_EQ(row.find("Q57TM3") != std::string::npos, *w.info != '\0') << w.columns << row;
    if (*w.info != '\0') {
      // The result has to follow after just two spaces, so at 150 columns the information line
      // must end at "1.0", with the rest cut off.
      EXPECT_NE(row.find(std::string(w.info) + "  009"), std::string::npos) << w.columns << row;
    }
    // The message is 32 bytes long and must end the row, so a cut result fails here, and so does
    // padding after it.
    EXPECT_EQ(row.substr(row.size() - 32), "009 the device reported an error") << w.columns;
  }
  EXPECT_EQ(StationScreen(Header(), Rows(2), 119, 0)[0],
            "/dev/serial/by-path  57 ok, 2 failed (009: 1, 012: 1), 0 no answer, 40.1 units/h  "
            "1:28:13");
}

TEST(StationScreen, MoreSlotsThanRowsShowTheCountAndTheLatestChanges) {
  // The eight rows are used as header, count line and five slots, with one left over.
  const std::vector<std::string> lines = StationScreen(Header(), Rows(16), 200, 8);
  ASSERT_EQ(lines.size(), 7u) << "the cursor's row stays free";
  EXPECT_EQ(lines[1], "16 slots: 8 sending records 3914/9319, 8 remove the unit");
  // The five that changed last, in the slots' order.
  for (int i = 0; i < 5; ++i) {
    // The times of change run from 0 to 15, so the latest five are slots 11 to 15, listed upwards
    // and not newest first.
    EXPECT_EQ(lines[2 + i].rfind("pci-0000:00:14.0-usb-0:" + std::to_string(11 + i) + ":", 0), 0u)
        << lines[2 + i];
  }
}

TEST(StationTally, CountsUnitsByResult) {
  Tally tally;
  RunOutcome o;
  o.result = RunResult::kOk;
  tally.Count(o);
  tally.Count(o);
  o.result = RunResult::kFailed;
  o.failureCode = 9;
  tally.Count(o);
  o.failureCode = 0;  // a worker that vanished
  // Code 0 is written as "none", and in the tally's text it comes before 009.
  tally.Count(o);
  o.result = RunResult::kNoDevice;
  tally.Count(o);
  o.result = RunResult::kInterrupted;
  tally.Count(o);
  EXPECT_EQ(tally.Units(), 5) << "an interrupted run is the station's, not the unit's";
  // Two ok, two failed and one without an answer are 5 units in 3600 s, so 5.0 an hour; the
  // interrupted run is listed but left out of the rate.
  EXPECT_EQ(tally.Text(3600),
            "2 ok, 2 failed (none: 1, 009: 1), 1 no answer, 1 interrupted, "
            "5.0 units/h");
  const nlohmann::json json = tally.ToJson(1800);
  // JSON objects compare by key and value, so this holds whatever order the codes were added in.
  EXPECT_EQ(json["failed_by_code"], nlohmann::json({{"009", 1}, {"none", 1}}));
  // The same 5 units in half the time double the rate.
  EXPECT_DOUBLE_EQ(json["units_per_hour"].get<double>(), 10.0);
}

}  // namespace
}  // namespace cli::station
