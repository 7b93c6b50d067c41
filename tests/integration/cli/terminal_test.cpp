// What the front end leaves on a user's terminal: its output goes through a small terminal of the
// given size (tests/support/terminal_screen.h), which tells whether a redrawn line wrapped and how
// many lines the run left in the scrollback. A pipe and TERM=dumb get one line per event.
#include <signal.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/cli/cli_harness.h"
#include "tests/integration/cli/cli_programs.h"
#include "tests/support/terminal_screen.h"

namespace cli_test {
namespace {

using testing_screen::TerminalScreen;

std::string Shown(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "|" + line + "\n";
  return text;
}

// Ports that are no device, with long paths: the activity "trying port 1 of 3: PATH (...)" alone
// is then wider than 80 columns.
std::vector<std::string> AbsentPorts(int count) {
  std::vector<std::string> ports;
  for (int i = 0; i < count; ++i) {
    ports.push_back(TempPath("a-port-that-is-not-there-" + std::to_string(i)));
  }
  return ports;
}

struct SingleRunCase {
  const char* name;
  TerminalSize size;
  Locale environment;
};

void PrintTo(const SingleRunCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalSingleRun : public ::testing::TestWithParam<SingleRunCase> {};

// Where the result begins: it is printed once, below the status line, and may wrap like any text.
std::size_t ResultStart(const std::string& out) {
  for (const char* first : {"The download has finished.", "ダウンロード終了しました"}) {
    const std::size_t at = out.find(first);
    if (at != std::string::npos) return at;
  }
  return std::string::npos;
}

// One device after two ports that are no device: the status line is redrawn in place, never
// wraps, and the run leaves its last status line and the result, nothing more.
TEST_P(TerminalSingleRun, RedrawsOneLineThatFitsTheWidth) {
  const SingleRunCase& c = GetParam();
  Simulator device;
  ASSERT_TRUE(device.started());
  std::vector<std::string> argv = {kCli};
  for (const std::string& port : AbsentPorts(2)) argv.push_back(port);
  argv.push_back(device.pty());

  Program cli(argv, true, c.environment, c.size);
  const CliResult r = cli.Finish(90);
  device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::size_t result = ResultStart(r.out);
  ASSERT_NE(result, std::string::npos) << Describe(r);
  TerminalScreen screen(c.size.columns, c.size.rows);
  screen.Feed(std::string_view(r.out).substr(0, result));
  const std::vector<std::string> lines = screen.Lines();
  EXPECT_EQ(screen.wraps(), 0) << Shown(lines);
  EXPECT_LE(screen.widest(), c.size.columns - 1) << Shown(lines);
  EXPECT_EQ(screen.colorEscapes(), 0) << "no colour is used";
  // Only the last status line stays above the result.
  EXPECT_EQ(lines.size(), 1u) << Shown(lines);
  EXPECT_GT(screen.carriageReturns(), 20) << "the line is redrawn in place";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalSingleRun,
    ::testing::Values(SingleRunCase{"English80", {80, 24}, {"TERM=xterm"}},
                      SingleRunCase{"Japanese80", {80, 24}, {"TERM=xterm", "LANG=ja_JP.UTF-8"}},
                      SingleRunCase{"English40NoColor", {40, 24}, {"TERM=xterm", "NO_COLOR=1"}},
                      SingleRunCase{"Japanese30", {30, 5}, {"TERM=xterm", "LANG=ja_JP.UTF-8"}}),
    [](const auto& test) { return std::string(test.param.name); });

// TERM=dumb moves no cursor: one line per event, as for a pipe, without a single escape.
TEST(TerminalDumb, GetsOneLinePerEventWithoutEscapes) {
  Simulator device;
  ASSERT_TRUE(device.started());

  Program cli({kCli, device.pty()}, true, {"TERM=dumb"}, {80, 24});
  const CliResult r = cli.Finish(90);
  device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out.find('\033'), std::string::npos) << Describe(r);
  TerminalScreen screen(80, 24);
  screen.Feed(r.out);
  const std::vector<std::string> lines = screen.Lines();
  // Every line ends with a newline (the terminal turns it into CR LF): no line is drawn over.
  std::size_t newlines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  EXPECT_EQ(static_cast<std::size_t>(screen.carriageReturns()), newlines) << Describe(r);
  EXPECT_GT(lines.size(), 20u) << "a line for every step and whole percent";
  EXPECT_EQ(lines.back(),
            "Switch the device off, wait 10 seconds or more, then switch it on again.");
}

// A window made narrower while the records go: once the program has taken the new size, every
// line fits the new width and is redrawn in place on a line of its own.
TEST(TerminalResize, ANarrowerWindowGetsNarrowerLines) {
  // A short stall in the records keeps the run going while the window changes.
  Simulator device({"--stall-after-line", "2000", "--stall-seconds", "2"});
  ASSERT_TRUE(device.started());
  const TerminalSize wide{120, 24};
  const TerminalSize narrow{50, 24};

  Program cli({kCli, device.pty()}, true, {"TERM=xterm"}, wide);
  ASSERT_TRUE(cli.WaitForOutput("sending records", 30));
  const std::string before = cli.OutputSoFar(0);
  const int newlinesBefore = static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  cli.Resize(narrow);
  // The program learns of the new size from SIGWINCH, which comes after the window changed: a
  // line it drew meanwhile was drawn for the wide window, as on any terminal. Having taken the
  // new size, it starts a new line below the old one: that newline is where the narrow lines
  // begin.
  ASSERT_TRUE(cli.WaitForOutput("\n", 30, newlinesBefore + 1)) << "no new line after the resize";
  const std::string& soFar = cli.OutputSoFar(0);
  std::size_t tookSize = before.size();
  for (int i = 0; i <= newlinesBefore; ++i) tookSize = soFar.find('\n', tookSize) + 1;
  const CliResult r = cli.Finish(90);
  device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::size_t result = ResultStart(r.out);
  ASSERT_NE(result, std::string::npos) << Describe(r);
  ASSERT_GT(result, tookSize);
  TerminalScreen screen(wide.columns, wide.rows);
  screen.Feed(std::string_view(r.out).substr(0, before.size()));
  EXPECT_EQ(screen.wraps(), 0);
  screen.Resize(narrow.columns, narrow.rows);
  screen.Feed(std::string_view(r.out).substr(before.size(), tookSize - before.size()));
  const int wrapsBefore = screen.wraps();
  const std::size_t linesBefore = screen.Lines().size();
  const std::string after = r.out.substr(tookSize, result - tookSize);
  screen.Feed(after);
  EXPECT_EQ(screen.wraps(), wrapsBefore) << Shown(screen.Lines());
  EXPECT_NE(after.find('\r'), std::string::npos) << "redrawn after the change";
  // Below what was drawn for the wide window, one line redrawn in place for the narrow one.
  EXPECT_EQ(screen.Lines().size(), linesBefore + 1) << Shown(screen.Lines());
}

// More ports than the window has rows: a compact view that fits, never a block that scrolls.
TEST(TerminalEach, MorePortsThanRowsGetACompactView) {
  Simulator first;
  Simulator second;
  ASSERT_TRUE(first.started() && second.started());
  const TerminalSize size{80, 8};
  std::vector<std::string> argv = {kCli, "--each", first.pty()};
  for (const std::string& port : AbsentPorts(10)) argv.push_back(port);
  argv.push_back(second.pty());

  Program cli(argv, true, {"TERM=xterm"}, size);
  const CliResult r = cli.Finish(90);

  EXPECT_EQ(r.exitCode, 1) << Describe(r);  // ten ports hold no device
  // The summary table is printed once, below what was redrawn; it may be wider than the window.
  const std::size_t summary = r.out.find("\r\nport ");
  ASSERT_NE(summary, std::string::npos) << Describe(r);
  TerminalScreen screen(size.columns, size.rows);
  screen.Feed(std::string_view(r.out).substr(0, summary));
  const std::vector<std::string> lines = screen.Lines();
  EXPECT_EQ(screen.wraps(), 0) << Shown(lines);
  EXPECT_LE(lines.size(), static_cast<std::size_t>(size.rows - 1)) << Shown(lines);
  EXPECT_EQ(screen.colorEscapes(), 0);
  EXPECT_EQ(JsonField(first.Stop(), "ack_received"), "true");
  EXPECT_EQ(JsonField(second.Stop(), "ack_received"), "true");
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// Nobody reads stdout any more (a pipe into `head`): the printing stops, the download does not.
TEST(TerminalClosed, AClosedStdoutStopsThePrintingNotTheDownload) {
  Simulator device;
  ASSERT_TRUE(device.started());

  const std::string exitCode = Shell("bash -c '\"" + kCli + "\" \"" + device.pty() +
                                     "\" | head -c 1 > /dev/null; echo ${PIPESTATUS[0]}'");
  const std::string report = device.Stop();

  EXPECT_EQ(exitCode, "0\n");
  EXPECT_EQ(JsonField(report, "good_lines"), std::to_string(Q57_FIRMWARE_RECORDS)) << report;
  EXPECT_EQ(JsonField(report, "ack_received"), "true");
}

}  // namespace
}  // namespace cli_test
