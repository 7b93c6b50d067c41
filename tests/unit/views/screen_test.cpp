// The station's screen: every line within the window whatever its size and language, the last
// result always shown, no number cut, a compact view when the slots outnumber the rows; the
// tally's text and its rate; the station's texts.
#include "cli/views/station_screen.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/views/station_texts.h"
#include "cli/terminal/columns.h"
#include "cli/texts/texts.h"
#include "tests/support/terminal_screen.h"

namespace cli::views {
namespace {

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

std::vector<ScreenRow> Rows(int count) {
  std::vector<ScreenRow> rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back(Row("pci-0000:00:14.0-usb-0:" + std::to_string(i) + ":1.0-port0",
                       i % 2 == 0 ? "sending records 3914/9319" : "remove the unit",
                       i % 2 == 0 ? "" : "009 the device reported an error", i));
  }
  return rows;
}

ScreenHeader Header() {
  ScreenHeader header;
  header.title = "/dev/serial/by-path";
  header.tally.ok = 57;
  header.tally.failedByCode = {{9, 1}, {12, 1}};
  header.seconds = 5293;
  return header;
}

class StationScreenWidths : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override {
    SetLanguage(std::get<1>(GetParam()) ? Language::kJapanese : Language::kEnglish);
  }
  void TearDown() override { SetLanguage(Language::kEnglish); }
};

TEST_P(StationScreenWidths, EveryLineFitsTheWindow) {
  const int columns = std::get<0>(GetParam());
  const std::vector<std::string> lines = StationScreen(Header(), Rows(4), columns, 0);
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines) EXPECT_LE(DisplayWidth(line), columns) << line;
}

INSTANTIATE_TEST_SUITE_P(Windows, StationScreenWidths,
                         ::testing::Combine(::testing::Values(20, 40, 80, 100, 132, 200),
                                            ::testing::Bool()));

// A failed unit's row in windows ever narrower: the information line goes first, then the bar
// shortens, the rate goes, the state and the name are shortened; the result stays whole.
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
           Window{160, "Q57TM3 FW 1.00 SN", true, "[########............]", "pci-0000:"},
           Window{150, "", true, "[########............]", "pci-0000:"},  // "Q57TM3 FW": a stump
           Window{132, "", true, "[####......]", "pci-0000:"},
           Window{119, "", false, "[####......]", "pci-0000:"},
           // The name's start goes up to a number, which is not cut: its state has the room.
           Window{100, "", false, "[####......]",
                  "..-usb-0:1:1.0-port0  remove the unit            ["},
       }) {
    const std::string row = StationScreen(Header(), Rows(2), w.columns, 0)[2];
    EXPECT_LE(DisplayWidth(row), w.columns);
    EXPECT_EQ(row.rfind(w.name, 0), 0u) << w.columns << "\n" << row;
    EXPECT_NE(row.find(std::string(w.bar) + "  42%  "), std::string::npos) << w.columns << row;
    EXPECT_EQ(row.find("kB/s") != std::string::npos, w.rate) << w.columns << "\n" << row;
    EXPECT_EQ(row.find("Q57TM3") != std::string::npos, *w.info != '\0') << w.columns << row;
    if (*w.info != '\0') {
      EXPECT_NE(row.find(std::string(w.info) + "  009"), std::string::npos) << w.columns << row;
    }
    EXPECT_EQ(row.substr(row.size() - 32), "009 the device reported an error") << w.columns;
  }
  EXPECT_EQ(StationScreen(Header(), Rows(2), 119, 0)[0],
            "/dev/serial/by-path  57 ok, 2 failed (009: 1, 012: 1), 0 no answer, 40.1 units/h  "
            "1:28:13");
}

// The serial of the unit whose result a row shows stands beside that result. It gives way right
// after the information line, which holds it too, and shows whole or not at all.
TEST(StationScreen, TheSerialShowsBesideItsResultUntilTheWindowNarrows) {
  std::vector<ScreenRow> rows = Rows(2);
  rows[1].besideResult = "A-4711";
  struct Window {
    int columns;
    bool info;
    bool serial;
    const char* bar;  // the serial goes before the bar shortens
  };
  for (const Window& w : {Window{220, true, true, "[########............]"},
                          Window{150, false, true, "[########............]"},
                          Window{140, false, false, "[########............]"},
                          Window{100, false, false, "[####......]"}}) {
    const std::string row = StationScreen(Header(), rows, w.columns, 0)[2];
    EXPECT_LE(DisplayWidth(row), w.columns);
    EXPECT_NE(row.find(w.bar), std::string::npos) << w.columns << "\n" << row;
    EXPECT_EQ(row.find("Q57TM3") != std::string::npos, w.info) << w.columns << "\n" << row;
    EXPECT_EQ(row.find("  A-4711  009 the device reported an error") != std::string::npos, w.serial)
        << w.columns << "\n"
        << row;
    EXPECT_EQ(row.find("A-47") != std::string::npos, w.serial) << w.columns << "\n" << row;
  }
}

TEST(StationScreen, MoreSlotsThanRowsShowTheCountAndTheLatestChanges) {
  const std::vector<std::string> lines = StationScreen(Header(), Rows(16), 200, 8);
  ASSERT_EQ(lines.size(), 7u) << "the cursor's row stays free";
  EXPECT_EQ(lines[1], "16 slots: 8 sending records 3914/9319, 8 remove the unit");
  // The five that changed last, in the slots' order.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[2 + i].rfind("pci-0000:00:14.0-usb-0:" + std::to_string(11 + i) + ":", 0), 0u)
        << lines[2 + i];
  }
}

TEST(StationTally, CountsUnitsByResult) {
  Tally tally;
  RunRecord o;
  o.result = RunResult::kOk;
  tally.Count(o);
  tally.Count(o);
  o.result = RunResult::kFailed;
  o.failureCode = 9;
  tally.Count(o);
  o.failureCode = 0;  // a worker that vanished
  tally.Count(o);
  o.result = RunResult::kNoDevice;
  tally.Count(o);
  o.result = RunResult::kInterrupted;
  tally.Count(o);
  EXPECT_EQ(tally.Units(), 5) << "an interrupted run is the station's, not the unit's";
  EXPECT_EQ(tally.Text(3600),
            "2 ok, 2 failed (none: 1, 009: 1), 1 no answer, 1 interrupted, "
            "5.0 units/h");
  const nlohmann::json json = tally.ToJson(1800);
  EXPECT_EQ(json["failed_by_code"], nlohmann::json({{"009", 1}, {"none", 1}}));
  EXPECT_DOUBLE_EQ(json["units_per_hour"].get<double>(), 10.0);
}

// With a line's store, what waits for it is in the tally, its JSON and the header.
TEST(StationTally, RunsWaitingForTheLineAreCounted) {
  Tally tally;
  tally.ok = 4;
  EXPECT_FALSE(tally.ToJson(60).contains("line_waiting")) << "no line's store, no count";
  tally.lineWaiting = 3;
  EXPECT_EQ(tally.Text(60), "4 ok, 0 failed, 0 no answer, 3 waiting for the line");
  EXPECT_EQ(tally.ToJson(60)["line_waiting"], 3);
  ScreenHeader header = Header();
  header.tally.lineWaiting = 0;
  EXPECT_EQ(StationScreen(header, Rows(2), 140, 0)[0],
            "/dev/serial/by-path  57 ok, 2 failed (009: 1, 012: 1), 0 no answer, 40.1 units/h, "
            "0 waiting for the line  1:28:13");
}

// Every number on `shown` is one of `whole`'s: none was cut.
void ExpectNoNumberCut(const std::string& shown, const std::string& whole) {
  const std::vector<std::string> all = testing_screen::NumbersIn(whole);
  for (const std::string& number : testing_screen::NumbersIn(shown)) {
    EXPECT_NE(std::find(all.begin(), all.end(), number), all.end()) << number << " is cut in\n"
                                                                    << shown << "\nof\n"
                                                                    << whole;
  }
}

// A shift in a narrow window: a unit being written, a unit with its result, a unit waiting.
struct NarrowCase {
  const char* name;
  Language language;
  int windowColumns;        // the station draws within one column less
  std::string (*result)();  // in the language of the case
  bool whole;               // the result shows whole
};

void PrintTo(const NarrowCase& c, std::ostream* os) {
  *os << c.name;
}

class StationScreenNarrow : public ::testing::TestWithParam<NarrowCase> {
 protected:
  void SetUp() override { SetLanguage(GetParam().language); }
  void TearDown() override { SetLanguage(Language::kEnglish); }

  static std::vector<ScreenRow> Shift(const std::string& result) {
    std::vector<ScreenRow> rows = Rows(3);
    rows[0].state = SendingRecords(6640, 9319);
    rows[0].status.fraction = 0.71;
    rows[0].last = FailureCell(9);  // the unit before this one
    rows[1].state = Say(StationText::kRemoveUnit);
    rows[1].last = result;
    rows[2].state = Say(StationText::kWaitingForReply);
    rows[2].showBar = false;
    rows[2].info.clear();
    rows[2].last = Get(Text::kOk);
    return rows;
  }
};

TEST_P(StationScreenNarrow, TheResultStaysAndNoNumberIsCut) {
  const NarrowCase& c = GetParam();
  const std::string result = c.result();
  const std::vector<ScreenRow> rows = Shift(result);
  const int columns = c.windowColumns - 1;
  const std::vector<std::string> lines = StationScreen(Header(), rows, columns, 0);
  const std::vector<std::string> wide = StationScreen(Header(), rows, 0, 0);
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_EQ(wide.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(DisplayWidth(lines[i]), columns) << lines[i];
    ExpectNoNumberCut(lines[i], wide[i]);
  }
  EXPECT_TRUE(lines[0].ends_with("  1:28:13")) << "the header keeps its clock: " << lines[0];
  if (c.whole) {
    EXPECT_TRUE(lines[2].ends_with("  " + result)) << lines[2];
    EXPECT_TRUE(lines[1].ends_with("  " + FailureCell(9))) << lines[1];
    // The slot is known by the end of its name.
    EXPECT_TRUE(lines[2].starts_with("..") || lines[2].starts_with("pci-")) << lines[2];
    EXPECT_NE(lines[2].find("-port0 "), std::string::npos) << lines[2];
  } else {
    // Too long for any row in this window: its end goes, its code stays.
    EXPECT_NE(lines[2].find("  " + result.substr(0, 3)), std::string::npos) << lines[2];
  }
}

std::string Failed009() {
  return FailureCell(9);
}
std::string Failed011() {
  return FailureCell(11);
}
std::string Failed012() {
  return FailureCell(12);
}
std::string Ok() {
  return Get(Text::kOk);
}
std::string PortBusy() {
  return NoDeviceBecause(LogNote(Note::kPortBusy));
}
std::string Interrupted() {
  return InterruptedCell(DeviceFirmware::kIncomplete);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, StationScreenNarrow,
    ::testing::Values(NarrowCase{"English80Failed009", Language::kEnglish, 80, Failed009, true},
                      NarrowCase{"Japanese80Failed009", Language::kJapanese, 80, Failed009, true},
                      NarrowCase{"English80Failed011", Language::kEnglish, 80, Failed011, false},
                      NarrowCase{"Japanese80Failed011", Language::kJapanese, 80, Failed011, true},
                      NarrowCase{"English80PortBusy", Language::kEnglish, 80, PortBusy, true},
                      NarrowCase{"Japanese80PortBusy", Language::kJapanese, 80, PortBusy, true},
                      NarrowCase{"English80Interrupted", Language::kEnglish, 80, Interrupted, true},
                      NarrowCase{"Japanese80Interrupted", Language::kJapanese, 80, Interrupted,
                                 true},
                      NarrowCase{"English80Ok", Language::kEnglish, 80, Ok, true},
                      NarrowCase{"English60Failed009", Language::kEnglish, 60, Failed009, true},
                      NarrowCase{"Japanese60Failed009", Language::kJapanese, 60, Failed009, true},
                      NarrowCase{"Japanese60Ok", Language::kJapanese, 60, Ok, true},
                      NarrowCase{"English80Failed012", Language::kEnglish, 80, Failed012, false},
                      NarrowCase{"Japanese60Failed011", Language::kJapanese, 60, Failed011, false},
                      NarrowCase{"English40Failed009", Language::kEnglish, 40, Failed009, false},
                      NarrowCase{"Japanese30Failed009", Language::kJapanese, 30, Failed009, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The header gives way field by field (the rate, the failures by code, the title, the tally's
// parts from its end); the clock stays.
TEST(StationScreen, TheHeaderDropsWholeFieldsAndKeepsItsClock) {
  struct Window {
    int columns;
    const char* header;
  };
  for (const Window& w : {
           Window{119,
                  "/dev/serial/by-path  57 ok, 2 failed (009: 1, 012: 1), 0 no answer, 40.1 "
                  "units/h  1:28:13"},
           Window{79,
                  "/dev/serial/by-path  57 ok, 2 failed (009: 1, 012: 1), 0 no answer  1:28:13"},
           Window{60, "/dev/serial/by-path  57 ok, 2 failed, 0 no answer  1:28:13"},
           Window{53, "..rial/by-path  57 ok, 2 failed, 0 no answer  1:28:13"},
           Window{40, "57 ok, 2 failed, 0 no answer  1:28:13"},
           Window{20, "57 ok  1:28:13"},
           Window{8, "1:28:13"},
           Window{6, ""},
       }) {
    EXPECT_EQ(StationScreen(Header(), Rows(2), w.columns, 0)[0], w.header) << w.columns;
  }
  SetLanguage(Language::kJapanese);
  const std::string japanese = StationScreen(Header(), Rows(2), 79, 0)[0];
  SetLanguage(Language::kEnglish);
  EXPECT_EQ(japanese, "/dev/serial/by-path  57 成功, 2 失敗 (009: 1, 012: 1), 0 応答なし  1:28:13");
}

TEST(StationScreen, TheCountOfTheCompactViewKeepsWholeCounts) {
  const std::vector<std::string> lines = StationScreen(Header(), Rows(16), 45, 8);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "16 slots: 8 sending records 3914/9319");
}

// One unit early in the shift is no rate: units per hour shows from kRateAfterSeconds and
// kRateAfterUnits on, in the text, the header and the JSON (null before).
TEST(StationTally, UnitsPerHourOnlyOnceItMeansSomething) {
  struct Case {
    double seconds;
    int units;
    const char* rate;  // nullptr: none
  };
  for (const Case& c : {Case{1.6, 1, nullptr}, Case{599, 10, nullptr}, Case{600, 2, nullptr},
                        Case{600, 3, "18.0 units/h"}, Case{7200, 80, "40.0 units/h"}}) {
    Tally tally;
    tally.ok = c.units;
    const nlohmann::json json = tally.ToJson(c.seconds);
    ASSERT_TRUE(json.contains("units_per_hour")) << "the key stays";
    ScreenHeader header;
    header.title = "/dev/serial/by-path";
    header.tally = tally;
    header.seconds = c.seconds;
    const std::string top = StationScreen(header, {}, 200, 0)[0];
    if (c.rate == nullptr) {
      EXPECT_TRUE(json["units_per_hour"].is_null()) << c.seconds << " s, " << c.units;
      EXPECT_EQ(tally.Text(c.seconds), std::to_string(c.units) + " ok, 0 failed, 0 no answer");
      EXPECT_EQ(top.find("units/h"), std::string::npos) << top;
    } else {
      EXPECT_DOUBLE_EQ(json["units_per_hour"].get<double>(), c.units * 3600.0 / c.seconds);
      EXPECT_TRUE(tally.Text(c.seconds).ends_with(", " + std::string(c.rate)))
          << tally.Text(c.seconds);
      EXPECT_NE(top.find(c.rate), std::string::npos) << top;
    }
  }
}

struct StationTextCase {
  Language language;
  std::string (*text)();
  const char* expected;
};

std::string StoppedBySignal() {
  return StoppedAfter(StopReason("signal", 15), "1:02:03");
}
std::string StoppedFolderGone() {
  return StoppedAfter(StopReason("folder-removed", 0), "1:02:03");
}
std::string StoppedFolderGoneByKey() {  // as the station's event stream passes the reason
  return StoppedAfter("folder-removed", "1:02:03");
}
std::string OneFixedPort() {
  return FixedPorts(1);
}
std::string SixteenFixedPorts() {
  return FixedPorts(16);
}

TEST(StationTexts, StopReasonsAndCountsReadRightInBothLanguages) {
  const StationTextCase cases[] = {
      {Language::kEnglish, StoppedBySignal, "station stopped (SIGTERM) after 1:02:03"},
      {Language::kJapanese, StoppedBySignal, "ステーション停止 (SIGTERM) 稼働 1:02:03"},
      {Language::kEnglish, StoppedFolderGone,
       "station stopped (the watched folder was removed) after 1:02:03"},
      {Language::kJapanese, StoppedFolderGone,
       "ステーション停止 (監視フォルダの削除) 稼働 1:02:03"},
      {Language::kEnglish, StoppedFolderGoneByKey,
       "station stopped (the watched folder was removed) after 1:02:03"},
      {Language::kJapanese, StoppedFolderGoneByKey,
       "ステーション停止 (監視フォルダの削除) 稼働 1:02:03"},
      {Language::kEnglish, OneFixedPort, "1 fixed port"},
      {Language::kEnglish, SixteenFixedPorts, "16 fixed ports"},
      {Language::kJapanese, OneFixedPort, "固定ポート 1 個"},
      {Language::kJapanese, SixteenFixedPorts, "固定ポート 16 個"},
  };
  for (const StationTextCase& c : cases) {
    SetLanguage(c.language);
    EXPECT_EQ(c.text(), c.expected);
  }
  SetLanguage(Language::kEnglish);
}

}  // namespace
}  // namespace cli::views
