// --log when the file cannot take the line: a full disk (here a file-size limit, which makes the
// kernel accept part of a write and refuse the rest, as a filling disk does), a device that takes
// nothing (/dev/full), and a FIFO with or without a reader; a log rotated while a run holds it
// open; an empty value of --log.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/cli/cli_harness.h"
#include "tests/integration/cli/cli_programs.h"

namespace cli_test {
namespace {

constexpr rlim_t kFileLimit = 64 * 1024;

// Earlier log lines up to 40 bytes below the limit: the next line fits only in part.
std::string FillLog(const std::string& path) {
  std::string text;
  while (text.size() + 100 <= kFileLimit - 40) {
    text += R"({"an":"earlier line","pad":")" + std::string(70, 'x') + "\"}\n";
  }
  text += std::string(kFileLimit - 40 - text.size() - 1, ' ') + "\n";  // a blank line
  std::ofstream(path, std::ios::binary) << text;
  return text;
}

void LimitFileSize() {
  const rlimit limit{kFileLimit, kFileLimit};
  setrlimit(RLIMIT_FSIZE, &limit);
}

struct FullLogCase {
  const char* name;
  bool each;
};

class CliFullLog : public ::testing::TestWithParam<FullLogCase> {};

// A line that does not fit is not left in part: the log holds what it held, the message names the
// cause, and the exit code says the record is missing although the device was written.
TEST_P(CliFullLog, LeavesNoPartOfALineAndSaysTheRecordIsMissing) {
  Simulator device;
  ASSERT_TRUE(device.started());
  const std::string log = TempPath("full.jsonl");
  const std::string before = FillLog(log);

  std::vector<std::string> argv = {kCli, "--log", log, device.pty()};
  if (GetParam().each) argv.insert(argv.begin() + 1, "--each");
  const CliResult r = RunProgram(argv, 90, {}, LimitFileSize);

  EXPECT_EQ(JsonField(device.Stop(), "ack_received"), "true");
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_TRUE(Has(r.err, "File too large")) << Describe(r);
  EXPECT_FALSE(Has(r.err, "Inappropriate ioctl")) << Describe(r);
  EXPECT_TRUE(Has(r.err, log)) << Describe(r);
  EXPECT_EQ(ReadFile(log), before) << "a part of the line was left in the log";

  // The next run's line starts on a line of its own.
  const CliResult next = RunProgram({kCli, "--log", log, TempPath("absent-port")});
  EXPECT_EQ(next.exitCode, 1) << Describe(next);
  const std::string after = ReadFile(log);
  ASSERT_EQ(after.substr(0, before.size()), before);
  const auto line = nlohmann::json::parse(after.substr(before.size()), nullptr, false);
  EXPECT_TRUE(line.is_object()) << after.substr(before.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, CliFullLog,
                         ::testing::Values(FullLogCase{"OneDevice", false},
                                           FullLogCase{"Each", true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CliLog, ADeviceThatTakesNothingIsNamedWithItsCause) {
  Simulator device;
  ASSERT_TRUE(device.started());

  const CliResult r = RunProgram({kCli, "--log", "/dev/full", device.pty()});

  EXPECT_EQ(JsonField(device.Stop(), "ack_received"), "true");
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_TRUE(Has(r.err, "/dev/full")) << Describe(r);
  EXPECT_TRUE(Has(r.err, "No space left on device")) << Describe(r);
}

// Nobody reads the FIFO: the program says so at once instead of waiting for a reader unseen.
TEST(CliLog, AFifoWithoutAReaderIsRefusedBeforeAnyPort) {
  const std::string fifo = TempPath("log.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const CliResult r = RunProgram({kCli, "--log", fifo, TempPath("absent-port")}, 10);

  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_TRUE(Has(r.err, "cannot open the log " + fifo + ": a FIFO with no reader")) << Describe(r);
  EXPECT_EQ(r.out, "");
  unlink(fifo.c_str());
}

TEST(CliLog, AFifoWithAReaderGetsTheLine) {
  const std::string fifo = TempPath("read.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  const CliResult r = RunProgram({kCli, "--log", fifo, TempPath("absent-port")}, 20);

  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  char buffer[8192];
  const ssize_t got = read(reader, buffer, sizeof buffer);
  close(reader);
  unlink(fifo.c_str());
  ASSERT_GT(got, 0);
  const std::string text(buffer, static_cast<std::size_t>(got));
  ASSERT_EQ(text.back(), '\n');
  const auto line = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(line.is_object()) << text;
  EXPECT_EQ(line.value("result", ""), "no-device");
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs logrotate with the snippet the README gives, for `log` (in place of the station's log).
std::string RunLogrotate(const std::string& log) {
  std::ifstream in(Q57_LOGROTATE_SNIPPET);
  std::string snippet((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string station = "/var/log/q57tm3dl/results.jsonl";
  const std::size_t at = snippet.find(station);
  if (at == std::string::npos) return "the snippet names no " + station;
  snippet.replace(at, station.size(), log);
  const std::string config = log + ".logrotate";
  std::ofstream(config) << snippet;
  chmod(config.c_str(), 0644);
  return Shell("logrotate --state '" + log + ".state' --force '" + config + "' 2>&1; echo rc=$?");
}

struct RotationCase {
  const char* name;
  bool each;
  bool logrotate;  // logrotate with the README's snippet; else a plain rename
};

void PrintTo(const RotationCase& c, std::ostream* os) {
  *os << c.name;
}

class CliLogRotation : public ::testing::TestWithParam<RotationCase> {};

// The log follows rotation: once the file has been renamed, the next line goes to a new file at
// the path, also from a run (or a worker of --each) that opened the log before. A port that ends
// at once (absent) and one nobody answers on (a pseudo-terminal without a device, given up after
// a few seconds) make a line before the rotation and one after it.
TEST_P(CliLogRotation, TheNextLineGoesToANewFileAtThePath) {
  const RotationCase& c = GetParam();
  const std::string folder = TempPath("logs");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string log = folder + "/results.jsonl";
  int master = -1;
  int slave = -1;
  char silent[128] = {};
  ASSERT_EQ(openpty(&master, &slave, silent, nullptr, nullptr), 0);
  close(slave);

  std::vector<std::string> argv = {kCli, "--log", log, silent};
  // With --each the absent port is a device of its own, logged before the rotation.
  if (c.each) argv = {kCli, "--each", "--log", log, TempPath("absent-port"), silent};
  const std::size_t linesBefore = c.each ? 1 : 0;
  Program cli(argv, false);
  for (int i = 0; i < 500; ++i) {
    struct stat info {};
    if (stat(log.c_str(), &info) == 0 && LinesOf(log).size() == linesBefore) break;
    usleep(10000);
  }
  ASSERT_EQ(LinesOf(log).size(), linesBefore) << "the log was not opened";
  if (c.logrotate) {
    const std::string output = RunLogrotate(log);
    ASSERT_TRUE(Has(output, "rc=0")) << output;
  } else {
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
  }
  const CliResult r = cli.Finish(60);
  close(master);

  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_EQ(LinesOf(log + ".1").size(), linesBefore) << "the rotated file changed";
  const std::vector<std::string> after = LinesOf(log);
  ASSERT_EQ(after.size(), 1u) << "no line at the path after the rotation\n" << Describe(r);
  const auto line = nlohmann::json::parse(after[0], nullptr, false);
  EXPECT_EQ(line.value("result", ""), "no-device") << after[0];
  EXPECT_EQ(line.value("candidates", nlohmann::json::array()), nlohmann::json::array({silent}))
      << after[0];
  struct stat info {};
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "not created as the first open creates it";
}

INSTANTIATE_TEST_SUITE_P(Modes, CliLogRotation,
                         ::testing::Values(RotationCase{"OneDeviceRenamed", false, false},
                                           RotationCase{"EachRenamedMidShift", true, false},
                                           RotationCase{"EachRotatedByLogrotate", true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A path that cannot be opened again (its folder moved away) is said, and the line goes nowhere
// else: not into the file that was moved.
TEST(CliLogRotationFailed, APathThatCannotBeOpenedAgainIsSaid) {
  const std::string folder = TempPath("moved-logs");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string log = folder + "/results.jsonl";
  int master = -1;
  int slave = -1;
  char silent[128] = {};
  ASSERT_EQ(openpty(&master, &slave, silent, nullptr, nullptr), 0);
  close(slave);

  Program cli({kCli, "--log", log, silent}, false);
  for (int i = 0; i < 500 && access(log.c_str(), F_OK) != 0; ++i) usleep(10000);
  ASSERT_EQ(rename(folder.c_str(), (folder + ".old").c_str()), 0);
  const CliResult r = cli.Finish(60);
  close(master);

  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_TRUE(Has(r.err, "could not be written to " + log + ": No such file or directory"))
      << Describe(r);
  EXPECT_EQ(ReadFile(folder + ".old/results.jsonl"), "");
}

// The README's snippet is the one tested above.
TEST(CliLogRotationSnippet, IsTheReadmes) {
  std::ifstream in(Q57_LOGROTATE_SNIPPET);
  std::string indented = "\n";
  for (std::string line; std::getline(in, line);) {
    indented += line.empty() ? "\n" : "    " + line + "\n";
  }
  ASSERT_GT(indented.size(), 10u);
  EXPECT_TRUE(Has(ReadFile(Q57_README), indented)) << indented;
}

// "--log=$LOG --each PORT..." with LOG empty once took the first port as the log and wrote a JSON
// line into that serial device. A pseudo-terminal stands in for it: nothing may reach it.
TEST(CliLog, AnEmptyValueNeverTakesThePortAsTheLog) {
  int master = -1;
  int slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  for (const bool each : {false, true}) {
    std::vector<std::string> argv = {kCli, "--log=", name, TempPath("absent-port")};
    if (each) argv.insert(argv.begin() + 1, "--each");
    const CliResult r = RunProgram(argv, 20);

    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Has(r.err, "'--log=' has an empty value")) << Describe(r);
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    EXPECT_LE(got, 0) << "written into the port: "
                      << std::string(buffer, static_cast<std::size_t>(got > 0 ? got : 0));
  }
  close(master);
}

}  // namespace
}  // namespace cli_test
