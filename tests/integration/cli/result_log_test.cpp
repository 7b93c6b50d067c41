// --log when the file cannot take the line: a full disk (here a file-size limit, which makes the
// kernel accept part of a write and refuse the rest, as a filling disk does), a device that takes
// nothing (/dev/full), and a FIFO with or without a reader.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/cli/cli_harness.h"

namespace cli_test {
namespace {

const std::string kCli = Q57_CLI;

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
