// The q57sim program itself: its command line, the tty it is given, pacing.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "device_harness.h"
#include "host_harness.h"

namespace {

using simtest::SimHost;
using simtest::SimProcess;
using simtest::SrecLine;

TEST(SimProgram, HelpAndBadOptions) {
  {
    SimProcess help({"--help"}, false);
    EXPECT_EQ(help.WaitExit(std::chrono::seconds(5)), 0);
    EXPECT_EQ(help.FirstLine().rfind("Usage: q57sim", 0), 0u) << help.FirstLine();
    EXPECT_NE(help.Stdout().find("--completion-packet KIND"), std::string::npos);
  }
  {
    SimProcess bad({"--reply-delay", "soon"}, false);
    EXPECT_EQ(bad.WaitExit(std::chrono::seconds(5)), 2);
    EXPECT_NE(bad.Stderr().find("--reply-delay"), std::string::npos);
  }
}

TEST(SimProgram, RefusesAPathThatIsNotAPseudoTerminal) {
  SimProcess sim({"--tty", "/dev/null"}, false);
  EXPECT_EQ(sim.WaitExit(std::chrono::seconds(5)), 2);
  EXPECT_NE(sim.Stderr().find("not a pseudo-terminal"), std::string::npos);
}

TEST(SimProgram, ServesAPseudoTerminalPathItIsGivenUntilThePeerHangsUp) {
  // Close-on-exec: the simulator must not hold the master, or closing it here hangs up nobody.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);

  SimProcess sim({"--tty", slave});
  ASSERT_EQ(sim.FirstLine(), "TTY " + slave);
  const std::string command = "ati2\r";
  ASSERT_EQ(write(master, command.data(), command.size()), static_cast<ssize_t>(command.size()));
  std::string reply;
  const std::string expected = "ati2\r\r\nQ-VARD\r\n\r\nOK\r\n";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (reply.size() < expected.size() && std::chrono::steady_clock::now() < end) {
    pollfd wait{master, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(reply, expected);
  close(master);
  EXPECT_EQ(sim.WaitExit(std::chrono::seconds(5)), 0);
}

// At 115200 bit/s 8N1 a line carries 11520 bytes a second: 1000 lines of 56 bytes take over 4.8 s
// however fast the host writes. A pseudo-terminal takes some 20 kB before its writer waits (seen on
// Linux 6.18), so the lines are more than that. The bound leaves 16 ms beside the 512 bytes the
// line may be ahead of the host: the device's wait with its bucket full, before its first read,
// once counted again after it (4780 ms, 1024 bytes at once).
TEST_F(SimHost, PaceTakesBytesNoFasterThanTheLine) {
  ASSERT_NO_FATAL_FAILURE(Start({"--pace"}));
  ASSERT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
  std::string lines;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    lines += SrecLine(3, i * 20, std::vector<std::uint8_t>(20, static_cast<std::uint8_t>(i)));
  }
  ASSERT_EQ(lines.size(), 1000u * 56);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < lines.size(); at += 56) SendText(lines.substr(at, 56));
  const auto written = std::chrono::steady_clock::now() - start;
  SendText(SrecLine(7, 0, {}));
  ASSERT_EQ(ReadDevicePacket(7000), PKT_DATA_END);
  CloseComPort();
  ASSERT_EQ(sim->WaitExit(std::chrono::seconds(5)), 0);
  const auto report = sim->Report();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["good_lines"].get<long long>(), 1001);
  const auto lineMs = (*report)["timings_ms"]["lines"].get<long long>();
  // After the first line, at most the burst (512 bytes) may be taken ahead of the line's time:
  // 999 lines need at least (55944 - 512) / 11520 s = 4.81 s, however late the device woke.
  EXPECT_GE(lineMs, 4800) << "first to last line in " << lineMs << " ms";
  // The pty holds far less than that: the host's writes were held back too.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(written).count(), 1000);
}

}  // namespace

namespace {

struct CloseCase {
  const char* name;
  std::vector<std::string> args;
  bool download;  // enter download mode before the close
  bool exits;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class SimCloses : public SimHost, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(SimCloses, EndTheProgramAsItsOptionsSay) {
  const CloseCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.args));
  if (c.download) {
    ASSERT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
  } else {
    ASSERT_EQ(SendStringCommand(STR_CMD_RESET, 3000), AT_OK);
  }
  CloseComPort();
  if (c.exits) {
    EXPECT_EQ(sim->WaitExit(std::chrono::seconds(5)), 0);
  } else {
    // Still there after the close: it takes a switch of its power off, and its report says so.
    sim->Signal(SIGUSR1);
    bool switched = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!switched && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto report = sim->Report();
      if (!report) continue;
      for (const auto& event : (*report)["power"]) {
        switched = switched || event["cause"].get<std::string>() == "SIGUSR1";
      }
    }
    EXPECT_TRUE(switched) << sim->Stderr();
    EXPECT_TRUE(sim->Running());
    EXPECT_EQ(sim->Stop(), 0);
  }
  EXPECT_TRUE(sim->Report().has_value()) << "the report is written on every way out";
}

INSTANTIATE_TEST_SUITE_P(
    Lifetime, SimCloses,
    ::testing::Values(CloseCase{"try_before_download", {}, false, false},
                      CloseCase{"close_after_download", {}, true, true},
                      CloseCase{"exit_on_close", {"--exit-on-close"}, false, true},
                      CloseCase{"keep_serving", {"--keep-serving"}, true, false}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return std::string(param.param.name); });

TEST_F(SimHost, VerboseLogShowsTheDownloadCommandMasked) {
  ASSERT_NO_FATAL_FAILURE(Start({"--verbose", "--access-code", simtest::BuildAccessCode()}));
  ASSERT_EQ(SendStringCommand(STR_CMD_DOWNLOAD_MODE, 5000), AT_OK);
  SendText("S1\r\n");
  ASSERT_EQ(ReadDevicePacket(7000), PKT_ERROR);
  CloseComPort();
  ASSERT_EQ(sim->WaitExit(std::chrono::seconds(5)), 0);
  const std::string log = sim->Stderr();
  // The log is not printed on a failure: it might hold the code.
  EXPECT_NE(log.find("command \"at#dl**********\" -> OK"), std::string::npos);
  EXPECT_NE(log.find("bad line 1: no count field"), std::string::npos);
  EXPECT_EQ(log.find(simtest::BuildAccessCode()), std::string::npos);
  std::ifstream report(sim->ReportPath());
  std::stringstream text;
  text << report.rdbuf();
  EXPECT_EQ(text.str().find(simtest::BuildAccessCode()), std::string::npos);
}

}  // namespace
