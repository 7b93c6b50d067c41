// The terminal's side of the front end: the status line and the block of --each within any
// width and height, the rate in human units, and the one owner of stdout on a pseudo-terminal
// (line state, a window made narrower, TERM=dumb).
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/terminal/columns.h"
#include "cli/terminal/each_view.h"
#include "cli/terminal/status_line.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"
#include "tests/support/terminal_screen.h"

namespace cli {
namespace {

// A status in which only the activity varies. The record counts stay at 3914 of 9319 even when the
// activity names others, so the counts a test looks for in a line are those of the activity text.
Status Sending(const std::string& activity) {
  Status s;
  s.fraction = 0.42;
  s.percent = " 42%";
  s.activity = activity;
  s.bytesPerSecond = 11520;
  s.secondsLeft = 41;
  s.recordsSent = 3914;
  s.recordsTotal = 9319;
  return s;
}

TEST(StatusLine, ShowsTheRateInHumanUnits) {
  EXPECT_EQ(Rate(850), "850 B/s");
  EXPECT_EQ(Rate(11520), "11.5 kB/s");
  // Rounded to whole bytes this would read 1000 B/s, so the unit has to be chosen with the
  // rounding in mind. The units are steps of 1000, not 1024: 11520 gives 11.5.
  EXPECT_EQ(Rate(999.6), "1.0 kB/s");
  EXPECT_EQ(Rate(2.5e6), "2.5 MB/s");
  // Without a bound the bar has 30 cells, and 0.42 of them is 12.6, of which 12 are filled: a cell
  // counts only once it is complete.
  EXPECT_EQ(RenderStatus(Sending("sending records 3914/9319"), 0),
            "[############..................]  42%  11.5 kB/s  ETA 0:41  sending records "
            "3914/9319");
}

struct WidthCase {
  const char* name;
  int width;
  Language language;
};

void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.name;
}

// Has no SetUp or TearDown: each test sets the language first and restores English last. They use
// only EXPECT checks, which do not return early; an ASSERT in between could leave the language set
// for later tests.
class StatusWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(StatusWidth, EveryLineFitsAndKeepsWhatFits) {
  const WidthCase& c = GetParam();
  SetLanguage(c.language);
  // Built after the language is set, since these texts are made in the language in force.
  const std::vector<std::string> activities = {
      TryingPort(2, 6, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                 Get(Text::kIdentifying)),
      SendingRecords(3914, 9319), WaitingForCompletion(12), Get(Text::kFinished)};
  for (const std::string& activity : activities) {
    const std::string line = RenderStatus(Sending(activity), c.width);
    EXPECT_LE(DisplayWidth(line), c.width) << line;
    EXPECT_NE(line.find("42%"), std::string::npos) << "the percent stays: " << line;
    // The unbounded line tells whether anything had to give way. If it fits, not even the bar may
    // be shortened.
    if (DisplayWidth(RenderStatus(Sending(activity), 0)) <= c.width) {
      EXPECT_EQ(line, RenderStatus(Sending(activity), 0)) << "a line that fits is left whole";
    }
  }
  // Cut by columns, never inside a character.
  const std::string cut = RenderStatus(Sending(activities[0]), c.width);
  EXPECT_EQ(Fitted(cut, c.width), cut);
  SetLanguage(Language::kEnglish);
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

// "sending records 664" would read as a count: a field that does not fit goes whole.
TEST_P(StatusWidth, NoNumberIsCut) {
  const WidthCase& c = GetParam();
  SetLanguage(c.language);
  // Starts at 4, the width of the percent with its leading space. Every width up to the case's own
  // is tried, because a cut number may show at a single width only.
  for (int width = 4; width <= c.width; ++width) {
    // 6640 is chosen so that a cut would leave 664, a believable count that a reader could not
    // tell from a true one.
    for (const std::string& activity : {SendingRecords(6640, 9319), WaitingForCompletion(12)}) {
      const std::string line = RenderStatus(Sending(activity), width);
      EXPECT_LE(DisplayWidth(line), width) << line;
      ExpectNoNumberCut(line, RenderStatus(Sending(activity), 0));
    }
  }
  SetLanguage(Language::kEnglish);
}

TEST(StatusLine, ANarrowLineDropsWholeFields) {
  struct Case {
    int width;
    const char* line;
  };
  // The whole line with a ten-cell bar takes exactly 65 columns. At 64 the bar goes, leaving 52;
  // at 50 the time left goes, leaving 42; at 36 the rate goes, leaving 31. At 22 the count goes as
  // a whole, and at 12 only letters of the activity are cut.
  for (const Case& c : {
           Case{65, "[####......]  42%  11.5 kB/s  ETA 0:41  sending records 6640/9319"},
           Case{64, " 42%  11.5 kB/s  ETA 0:41  sending records 6640/9319"},
           Case{50, " 42%  11.5 kB/s  sending records 6640/9319"},
           Case{36, " 42%  sending records 6640/9319"},
           Case{22, " 42%  sending records"},
           Case{12, " 42%  sendin"},
       }) {
    EXPECT_EQ(RenderStatus(Sending(SendingRecords(6640, 9319)), c.width), c.line) << c.width;
  }
}

// The numbers of a text go whole or not at all, and so does a part in brackets.
TEST(Columns, TextsAreShortenedWithoutCuttingANumber) {
  struct Case {
    const char* text;
    int width;
    const char* start;  // Shortened
    const char* end;    // EndShown
  };
  // EndShown spends two columns on its dots: in 24 columns it keeps the last 22 of the text.
  // Japanese characters take two columns each, so four of them, a space and the count fill the 18
  // left of 20. Digits joined by colons, dots or a slash count as one number: 1:28:13 needs 7
  // columns, so 6 show nothing, and in the pci name 0:1:1.0 goes or stays whole. When no end can
  // be shown without cutting a number, the result is empty, without dots.
  for (const Case& c : {
           Case{"sending records 6640/9319", 25, "sending records 6640/9319",
                "sending records 6640/9319"},
           Case{"sending records 6640/9319", 24, "sending records", "..ding records 6640/9319"},
           Case{"sending records 6640/9319", 19, "sending records", "..records 6640/9319"},
           Case{"waiting for the device to finish (12 s)", 38, "waiting for the device to finish",
                "..ting for the device to finish (12 s)"},
           Case{"Q57TM3 FW 1.00 SN 57000123", 13, "Q57TM3 FW", "..SN 57000123"},
           Case{"Q57TM3 FW 1.00 SN 57000123", 2, "Q", ""},
           Case{"レコード送信中 6640/9319", 20, "レコード送信中", "..ド送信中 6640/9319"},
           Case{"pci-0000:00:14.0-usb-0:1:1.0-port0", 26, "pci-0000:00:14.0-usb",
                "..-usb-0:1:1.0-port0"},
           Case{"/dev/ttyUSB12", 4, "/dev", "..12"},
           Case{"/dev/ttyUSB12", 3, "/de", ""},
           Case{"1:28:13", 6, "", ""},
       }) {
    EXPECT_EQ(Shortened(c.text, c.width), c.start) << c.text << " in " << c.width;
    EXPECT_EQ(EndShown(c.text, c.width), c.end) << c.text << " in " << c.width;
  }
}

// 199 columns hold the whole sending line, so the rule that a fitting line is left alone is really
// tested; 12 leaves room for little beside the percent.
INSTANTIATE_TEST_SUITE_P(Widths, StatusWidth,
                         ::testing::Values(WidthCase{"English79", 79, Language::kEnglish},
                                           WidthCase{"Japanese79", 79, Language::kJapanese},
                                           WidthCase{"English39", 39, Language::kEnglish},
                                           WidthCase{"Japanese29", 29, Language::kJapanese},
                                           WidthCase{"English12", 12, Language::kEnglish},
                                           WidthCase{"English199", 199, Language::kEnglish}),
                         [](const auto& test) { return std::string(test.param.name); });

// Of every five ports the second is ok and the third failed; the others keep the default state.
// The mark of the last change rises with the index, so unless a test alters it, later ports
// changed more recently.
std::vector<PortLine> Ports(int count) {
  std::vector<PortLine> ports;
  for (int i = 0; i < count; ++i) {
    PortLine line;
    line.port = "/dev/ttyUSB" + std::to_string(i);
    line.status = Sending(SendingRecords(100 * i, 9319));
    line.changed = i;
    if (i % 5 == 1) line.state = PortLine::State::kOk;
    if (i % 5 == 2) line.state = PortLine::State::kFailed;
    ports.push_back(line);
  }
  return ports;
}

TEST(EachView, OneLineAPortWhileTheyFit) {
  const std::vector<std::string> lines = EachBlock(Ports(4), 80, 24);
  ASSERT_EQ(lines.size(), 4u);
  // Lines stay one column short of the window, as a terminal may wrap once its last column is
  // written.
  for (const std::string& line : lines) EXPECT_LE(DisplayWidth(line), 79) << line;
  EXPECT_EQ(lines[3].rfind("/dev/ttyUSB3  [", 0), 0u) << lines[3];
  // Height 0 sets no limit, so no port is left out of the block.
  EXPECT_EQ(EachBlock(Ports(30), 80, 0).size(), 30u) << "a terminal that tells no height";
}

// A long port name gives way, its start first, so that the status keeps what the run is doing.
TEST(EachView, LongPortNamesLeaveTheStatusItsNumbers) {
  for (const Language language : {Language::kEnglish, Language::kJapanese}) {
    SetLanguage(language);
    std::vector<PortLine> ports = Ports(3);
    for (int i = 0; i < 3; ++i) {
      ports[i].port =
          "/dev/serial/by-path/pci-0000:00:14.0-usb-0:" + std::to_string(i + 1) + ":1.0-port0";
    }
    // So wide that nothing gives way: the reference for the numbers in the narrower blocks.
    const std::vector<std::string> wide = EachBlock(ports, 1000, 0);
    for (const int columns : {80, 60, 40}) {
      const std::vector<std::string> lines = EachBlock(ports, columns, 24);
      ASSERT_EQ(lines.size(), 3u);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(DisplayWidth(lines[i]), columns - 1) << lines[i];
        ExpectNoNumberCut(lines[i], wide[i]);
        // The colon before the socket's digit and the two spaces after the name show that the end
        // of the name is whole and closes its cell.
        EXPECT_NE(lines[i].find(":" + std::to_string(i + 1) + ":1.0-port0  "), std::string::npos)
            << "the ports are told apart: " << lines[i];
        // At 40 columns the count may go as a whole, so it is required only from 60 on.
        if (columns >= 60) {
          EXPECT_NE(lines[i].find(SendingRecords(100 * static_cast<int>(i), 9319)),
                    std::string::npos)
              << lines[i];
        }
      }
    }
  }
  SetLanguage(Language::kEnglish);
}

TEST(EachView, MorePortsThanRowsGetCountsAndThePortsThatChangedLast) {
  std::vector<PortLine> ports = Ports(64);
  ports[7].changed = 1000;  // changed last, though early in the list
  for (const int rows : {2, 3, 6, 24, 64}) {
    const std::vector<std::string> lines = EachBlock(ports, 60, rows);
    ASSERT_FALSE(lines.empty());
    // The block stays one row short of the window, but even two rows leave one line, the counts.
    EXPECT_LE(static_cast<int>(lines.size()), std::max(rows - 1, 1)) << rows << " rows";
    for (const std::string& line : lines) EXPECT_LE(DisplayWidth(line), 59) << line;
    // Indices 1, 6 to 61 are ok and 2, 7 to 62 failed, 13 each, which leaves 38 of the 64 running.
    EXPECT_EQ(lines[0], "64 ports: 38 running, 13 ok, 13 failed");
    if (rows >= 6) {
      ASSERT_EQ(lines.size(), 5u) << "the count and four ports";
      // The highest marks belong to ports 7, 61, 62 and 63. They are shown in the order of the
      // list: by time of change, 63 would come second, not last.
      EXPECT_EQ(lines[1].rfind("/dev/ttyUSB7 ", 0), 0u) << lines[1];
      EXPECT_EQ(lines[4].rfind("/dev/ttyUSB63 ", 0), 0u) << lines[4];
    }
  }
}

// The owner of the terminal on a pseudo-terminal of its own; what it wrote is read back from the
// other side and shown on a small terminal of the same size.
class TerminalOwner : public ::testing::Test {
 protected:
  // Makes the pair with its size already set, and puts TERM in place before the terminal is opened
  // on the slave side. TERM is not restored afterwards, so each test names its own.
  void Open(unsigned short columns, unsigned short rows, const char* term) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    setenv("TERM", term, 1);
    terminal::Open(slave_);
  }
  // The terminal is handed back to stdout before the pair is closed, so that it does not keep a
  // descriptor that is closed or reused. The checks against -1 cover a pair that was never opened.
  void TearDown() override {
    terminal::Open(STDOUT_FILENO);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  // Reads what has been written so far. Without O_NONBLOCK the last read would wait for more
  // output instead of ending the loop. Nothing reads while a test draws, so its output between two
  // calls has to fit the kernel's buffer, or the write could block.
  std::string Drain() {
    std::string text;
    fcntl(master_, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(TerminalOwner, RedrawsOneLineAndEndsItBeforeOtherOutput) {
  Open(40, 10, "xterm");
  ASSERT_TRUE(terminal::RedrawsInPlace());
  testing_screen::TerminalScreen screen(40, 10);
  // Fifty draws must leave a single line, and the message must begin on a new one, hence two lines
  // in all.
  for (int i = 0; i < 50; ++i) {
    terminal::ShowStatus(Sending(SendingRecords(i, 9319)), true);
  }
  terminal::Print("The download has finished.\n");
  screen.Feed(Drain());
  EXPECT_EQ(screen.wraps(), 0);
  EXPECT_EQ(screen.Lines().size(), 2u);
  EXPECT_EQ(screen.Lines()[1], "The download has finished.");
}

TEST_F(TerminalOwner, ANarrowerWindowIsReadAgainAfterSigwinch) {
  Open(100, 10, "xterm");
  terminal::ShowStatus(Sending(SendingRecords(1, 9319)), true);
  EXPECT_EQ(terminal::Columns(), 100);
  winsize narrow{};
  narrow.ws_col = 30;
  narrow.ws_row = 10;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &narrow), 0);
  // The kernel signals a new size only to the foreground process group of that terminal, and the
  // pair is not the test's controlling terminal, so the test raises the signal itself.
  std::raise(SIGWINCH);
  testing_screen::TerminalScreen screen(100, 10);
  // The wide line is shown at 100 columns before the screen shrinks, as it would be in a real
  // window.
  screen.Feed(Drain());
  screen.Resize(30, 10);
  // Taken after the resize, so that wraps caused by the old wide line are not counted against the
  // lines drawn from here on.
  const int wraps = screen.wraps();
  for (int i = 2; i < 20; ++i) terminal::ShowStatus(Sending(SendingRecords(i, 9319)), true);
  screen.Feed(Drain());
  EXPECT_EQ(screen.wraps(), wraps);
  EXPECT_EQ(terminal::Columns(), 30);
  // The line drawn for the wide window stays above; the narrow one is redrawn below it.
  EXPECT_EQ(screen.Lines().size(), 2u);
}

TEST_F(TerminalOwner, ABlockOfPortsIsRedrawnOverItself) {
  Open(80, 24, "xterm");
  testing_screen::TerminalScreen screen(80, 24);
  // If each block were drawn below the last, 150 lines would run through the 24 rows; drawn over
  // itself, it never takes more than five.
  for (int i = 0; i < 30; ++i) terminal::ShowBlock(EachBlock(Ports(5), 80, 24));
  terminal::ShowBlock(EachBlock(Ports(3), 80, 24));  // shorter: the rows below are cleared
  screen.Feed(Drain());
  EXPECT_EQ(screen.Lines().size(), 3u);
  EXPECT_EQ(screen.wraps(), 0);
}

TEST_F(TerminalOwner, DumbTerminalGetsOneLinePerChangeWithoutEscapes) {
  Open(80, 24, "dumb");
  EXPECT_FALSE(terminal::RedrawsInPlace());
  // The second argument tells a change from a mere refresh. Of these three calls only the two
  // changes print a line, hence two lines at the end.
  terminal::ShowStatus(Sending("a"), true);
  terminal::ShowStatus(Sending("a"), false);  // a refresh of the rate only
  terminal::ShowStatus(Sending("b"), true);
  terminal::ShowBlock({"x", "y"});  // nothing without a cursor to move
  const std::string out = Drain();
  // The escape character begins every cursor movement, which a dumb terminal would show as stray
  // text.
  EXPECT_EQ(out.find('\033'), std::string::npos) << out;
  testing_screen::TerminalScreen screen(80, 24);
  screen.Feed(out);
  ASSERT_EQ(screen.Lines().size(), 2u) << out;
}

}  // namespace
}  // namespace cli
