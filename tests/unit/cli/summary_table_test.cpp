// The summary table of --each: as it always looked where there is room, and within any width
// and language otherwise, the device's information giving way first and no number cut.
#include "cli/terminal/summary_table.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/terminal/columns.h"
#include "cli/texts/texts.h"
#include "tests/support/terminal_screen.h"

namespace cli {
namespace {

// Pins the layout to the character: two spaces between columns, each column but the last padded to
// its longest cell, a dash where the device gave no information, and the time to one decimal, so
// 20.44 reads 20.4 s.
TEST(SummaryTable, LooksAsBeforeWhereThereIsRoom) {
  const std::vector<SummaryRow> rows = {
      {"/dev/ttyUSB0", "Q57TM3 FW 1.00 SN 57000123", "ok", 9319, 9319, 48.1},
      {"/dev/ttyUSB12", "", "009 the device reported an error", 3914, 9319, 20.44},
  };
  const std::vector<std::string> expected = {
      "port           device                      result                            records    "
      "time",
      "/dev/ttyUSB0   Q57TM3 FW 1.00 SN 57000123  ok                                9319/9319  "
      "48.1 s",
      "/dev/ttyUSB12  -                           009 the device reported an error  3914/9319  "
      "20.4 s",
  };
  // Width 0 sets no bound, so it must give the same lines as a window with room to spare.
  EXPECT_EQ(SummaryTable(rows, 0), expected);
  EXPECT_EQ(SummaryTable(rows, 200), expected);
  EXPECT_EQ(SummaryTable(rows, 96), expected) << "exactly as wide as the window";
}

// Three units on a hub's sockets, as --each names them from /dev/serial/by-path.
std::vector<SummaryRow> Hub() {
  // The three names differ only in the socket's digit, 11 bytes from the end, so a port cut at its
  // end would make the rows look alike.
  const std::string base = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:";
  // The result texts are made at the call, in the language then in force, so the language must be
  // set before this runs.
  return {
      {base + "1:1.0-port0", "Q57TM3 FW 1.00 SN 57000123", Get(Text::kOk), 9319, 9319, 48.1},
      {base + "2:1.0-port0", "Q57TM3 FW 1.00 SN 57000124", FailureCell(9), 3914, 9319, 20.4},
      {base + "3:1.0-port0", "", InterruptedCell(DeviceFirmware::kIncomplete), 100, 9319, 3.2},
  };
}

// How much of a cell a width leaves. The port is never expected to be kGone, as its end is checked
// at every width.
enum class Shown { kWhole, kShortened, kGone };

struct WidthCase {
  const char* name;
  Language language;
  int width;
  Shown device;
  Shown port;
  bool records;  // the records and the time
  bool time;
  bool results;  // every result shows whole
};

// GoogleTest finds this by its name and signature and prints the case's name in a failure instead
// of its raw bytes.
void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.name;
}

class SummaryWidths : public ::testing::TestWithParam<WidthCase> {
 protected:
  // Runs before the test's body, so the rows and the expected headings are both made in the case's
  // language.
  void SetUp() override { SetLanguage(GetParam().language); }
  // The language outlives a test, so it is put back here, which happens even when an ASSERT has
  // left the body early.
  void TearDown() override { SetLanguage(Language::kEnglish); }
};

TEST_P(SummaryWidths, ColumnsGiveWayInTurnAndNoNumberIsCut) {
  const WidthCase& c = GetParam();
  const std::vector<SummaryRow> rows = Hub();
  const std::vector<std::string> lines = SummaryTable(rows, c.width);
  // The same table without a bound is the reference for which numbers are whole.
  const std::vector<std::string> wide = SummaryTable(rows, 0);
  // One heading and three rows. This has to stop the test, since the loops below index the rows
  // and the wide table by line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind(Get(Text::kSummaryPort), 0), 0u) << lines[0];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(DisplayWidth(lines[i]), c.width) << lines[i];
    // Compared line by line with the wide table: 3914 cut to 391 would not be among that line's
    // numbers.
    const std::vector<std::string> all = testing_screen::NumbersIn(wide[i]);
    for (const std::string& number : testing_screen::NumbersIn(lines[i])) {
      EXPECT_NE(std::find(all.begin(), all.end(), number), all.end()) << number << " is cut in\n"
                                                                      << lines[i] << "\nof\n"
                                                                      << wide[i];
    }
  }
  bool resultsWhole = true;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const SummaryRow& row = rows[i - 1];
    const std::string& line = lines[i];
    // The port's end always shows, and tells the sockets apart.
    EXPECT_NE(line.find(row.port.substr(row.port.size() - 12)), std::string::npos) << line;
    // Compared with a bool, so a port that shows whole where it should be shortened fails as well.
    EXPECT_EQ(line.rfind(row.port, 0) == 0, c.port == Shown::kWhole) << line;
    // An empty text is found in any line, so the row without device information would pass for one
    // shown whole.
    if (!row.info.empty()) {
      EXPECT_EQ(line.find(row.info) != std::string::npos, c.device == Shown::kWhole) << line;
      EXPECT_EQ(line.find("Q57TM3 FW") != std::string::npos, c.device != Shown::kGone) << line;
    }
    const std::string records =
        std::to_string(row.recordsSent) + "/" + std::to_string(row.recordsTotal);
    // The two spaces are the gap between columns, so the count must start its own cell.
    EXPECT_EQ(line.find("  " + records) != std::string::npos, c.records) << line;
    EXPECT_EQ(line.ends_with(" s"), c.time) << line;
    // Gathered over the rows, because a case has one flag for all three: at 39 columns a short
    // result may still be whole while a longer one is cut.
    resultsWhole = resultsWhole && line.find(row.result) != std::string::npos;
    // The first two are bytes, not characters. In Japanese they may be part of one character,
    // which a search by bytes still finds.
    EXPECT_NE(line.find("  " + row.result.substr(0, 2)), std::string::npos)
        << "the start of the result shows: " << line;
  }
  EXPECT_EQ(resultsWhole, c.results);
  // The heading must go together with its column, or the headings would no longer stand above
  // their cells.
  const bool deviceColumn = lines[0].find(Get(Text::kSummaryDevice)) != std::string::npos;
  EXPECT_EQ(deviceColumn, c.device != Shown::kGone) << lines[0];
}

// Going down the English widths, one more thing gives way at each step: the device is shortened at
// 130 and gone at 120, the port is shortened at 79, the time goes at 66, the records at 59, and at
// 39 a result is cut. The Japanese cases expect the same as the English ones of their width.
INSTANTIATE_TEST_SUITE_P(
    Widths, SummaryWidths,
    ::testing::Values(WidthCase{"English200", Language::kEnglish, 200, Shown::kWhole, Shown::kWhole,
                                true, true, true},
                      WidthCase{"English130", Language::kEnglish, 130, Shown::kShortened,
                                Shown::kWhole, true, true, true},
                      WidthCase{"English120", Language::kEnglish, 120, Shown::kGone, Shown::kWhole,
                                true, true, true},
                      WidthCase{"Japanese120", Language::kJapanese, 120, Shown::kGone,
                                Shown::kWhole, true, true, true},
                      WidthCase{"English79", Language::kEnglish, 79, Shown::kGone,
                                Shown::kShortened, true, true, true},
                      WidthCase{"Japanese79", Language::kJapanese, 79, Shown::kGone,
                                Shown::kShortened, true, true, true},
                      WidthCase{"English66", Language::kEnglish, 66, Shown::kGone,
                                Shown::kShortened, true, false, true},
                      WidthCase{"English59", Language::kEnglish, 59, Shown::kGone,
                                Shown::kShortened, false, false, true},
                      WidthCase{"Japanese59", Language::kJapanese, 59, Shown::kGone,
                                Shown::kShortened, false, false, true},
                      WidthCase{"English39", Language::kEnglish, 39, Shown::kGone,
                                Shown::kShortened, false, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cli
