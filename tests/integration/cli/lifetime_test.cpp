// How q57tm3dl-cli ends when it is told to or cut off: a signal in every mode and stage (a write
// blocked by a stalled device included), a second signal, a supervisor killed outright, a reader
// of its output that goes away. Every case checks what the device saw: the port closed, or the
// whole image written.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/cli/cli_harness.h"
#include "tests/integration/cli/cli_programs.h"

namespace cli_test {
namespace {

using Clock = std::chrono::steady_clock;

// From the signal to the device seeing its port close, in every mode and stage: at once. A run
// that went on to its step's end would close it only when that step times out (3 s for a line from
// the device, 7 s for a packet, 30 s for a blocked write) or with its records' end: the waits for
// the close are bounded shorter than any of those.
constexpr double kBeforeAnyStepEnds = 2.0;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // pid (comm) state ppid ...: the name may hold spaces and parentheses.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// Gone, or only its exit status left for a parent to collect.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

enum class Mode { kPlain, kLog, kEach };
enum class Stage { kDetecting, kSending, kWriteBlocked };

struct StopCase {
  const char* name;
  Mode mode;
  Stage stage;
  int signalNumber;
  bool japanese = false;  // the line in Japanese (one device only: the summary's head differs)
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class CliStop : public ::testing::TestWithParam<StopCase> {};

// The signal comes while the run looks for the device (a silent one: the run waits for an
// answer), while records go (a paced line) or while a record's write is blocked (the device
// stopped reading and the line is full). The port closes at once, the log line is still written.
TEST_P(CliStop, ClosesThePortAtOnceAndReportsTheInterruption) {
  const StopCase& c = GetParam();
  std::vector<std::string> deviceOptions = {"--verbose"};
  if (c.stage == Stage::kDetecting) deviceOptions.push_back("--silent");
  if (c.stage == Stage::kSending) deviceOptions.push_back("--pace");
  if (c.stage == Stage::kWriteBlocked) {
    deviceOptions.insert(deviceOptions.end(),
                         {"--stall-after-line", "100", "--stall-seconds", "120"});
  }
  Simulator device(deviceOptions);
  ASSERT_TRUE(device.started()) << device.log();
  const std::string log = TempPath("stop.jsonl");

  std::vector<std::string> args = {kCli};
  if (c.mode == Mode::kEach) args.push_back("--each");
  if (c.mode != Mode::kPlain) args.insert(args.end(), {"--log", log});
  args.push_back(device.pty());
  Program cli(args, false, c.japanese ? kJapanese : Locale{});

  switch (c.stage) {
    case Stage::kDetecting:
      ASSERT_TRUE(device.WaitForLog("command \"atz1\"", 10)) << device.log();
      break;
    case Stage::kSending:
      ASSERT_TRUE(cli.WaitForOutput("]   2%", 20)) << device.log();
      break;
    case Stage::kWriteBlocked:
      // The device stops reading after line 100; the line takes some 300 more, then the
      // front end's write blocks.
      ASSERT_TRUE(cli.WaitForOutput("]   4%", 20)) << device.log();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      break;
  }
  const auto signalled = Clock::now();
  cli.Signal(c.signalNumber);
  ASSERT_TRUE(device.WaitForLog("host closed the port", kBeforeAnyStepEnds))
      << "the port stayed open\n"
      << device.log();
  RecordProperty("closed_after_ms", static_cast<int>(Since(signalled) * 1000));
  const CliResult r = cli.Finish(10);

  EXPECT_EQ(r.exitCode, 128 + c.signalNumber) << Describe(r);
  const bool unchanged = c.stage == Stage::kDetecting;
  const std::string name = SignalName(c.signalNumber);
  if (c.mode == Mode::kEach) {
    EXPECT_TRUE(Has(SummaryRow(r.out, device.pty()), unchanged
                                                         ? " interrupted (firmware unchanged) "
                                                         : " interrupted (firmware incomplete) "))
        << Describe(r);
  } else if (c.japanese) {
    EXPECT_TRUE(Has(r.out, unchanged ? "中断しました (" + name + "): デバイスを探している途中"
                                     : "ダウンロードを中断しました (" + name + ")"))
        << Describe(r);
  } else {
    EXPECT_TRUE(Has(r.out, unchanged ? "Interrupted (" + name + ") while looking for the device"
                                     : "The download was interrupted (" + name + ")"))
        << Describe(r);
  }
  if (c.mode != Mode::kPlain) {
    const std::vector<nlohmann::json> lines = LogLines(log);
    ASSERT_EQ(lines.size(), 1u) << ReadFile(log);
    EXPECT_EQ(lines[0].value("result", ""), "interrupted") << lines[0];
    EXPECT_EQ(lines[0].value("signal", 0), c.signalNumber) << lines[0];
    EXPECT_EQ(lines[0].value("firmware", ""), unchanged ? "unchanged" : "incomplete") << lines[0];
    EXPECT_TRUE(lines[0]["failure_code"].is_null()) << lines[0];
    if (c.mode == Mode::kEach) {
      EXPECT_EQ(lines[0]["candidates"], nlohmann::json::array({device.pty()})) << lines[0];
    }
  }
  const std::string report = device.Stop();
  EXPECT_EQ(JsonField(report, "host_closes"), "1") << report;
  EXPECT_EQ(JsonField(report, "ack_received"), "false") << report;
}

// Every mode in every stage, every signal more than once.
INSTANTIATE_TEST_SUITE_P(
    SignalModeStage, CliStop,
    ::testing::Values(
        StopCase{"PlainDetectingSigint", Mode::kPlain, Stage::kDetecting, SIGINT},
        StopCase{"PlainSendingSigterm", Mode::kPlain, Stage::kSending, SIGTERM},
        StopCase{"PlainWriteBlockedSighupJapanese", Mode::kPlain, Stage::kWriteBlocked, SIGHUP,
                 true},
        StopCase{"LogDetectingSigtermJapanese", Mode::kLog, Stage::kDetecting, SIGTERM, true},
        StopCase{"LogSendingSighup", Mode::kLog, Stage::kSending, SIGHUP},
        StopCase{"LogWriteBlockedSigint", Mode::kLog, Stage::kWriteBlocked, SIGINT},
        StopCase{"EachDetectingSighup", Mode::kEach, Stage::kDetecting, SIGHUP},
        StopCase{"EachSendingSigint", Mode::kEach, Stage::kSending, SIGINT},
        StopCase{"EachWriteBlockedSigterm", Mode::kEach, Stage::kWriteBlocked, SIGTERM}),
    [](const auto& test) { return std::string(test.param.name); });

// At the --ask prompt (stdin stays open, nobody answers) no port has been opened yet.
TEST(CliStopAtThePrompt, SaysTheDeviceIsUnchanged) {
  const std::string outPath = TempPath("prompt.txt");
  const std::string port = TempPath("no-port");
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(input[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(input[1]);
    execl(kCli.c_str(), kCli.c_str(), "--ask", port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  // The signal once the question is asked (its handler is in place long before).
  for (int i = 0; i < 1000 && !Has(ReadFile(outPath), "[y/N] "); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(input[1]);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const std::string out = ReadFile(outPath);
  EXPECT_TRUE(Has(out,
                  "[y/N] \nInterrupted (SIGINT) before the download started: no port was "
                  "opened, the device is unchanged.\n"))
      << out;
}

// A worker that does not stop (held with SIGSTOP): the supervisor says it is stopping, and a
// second signal ends everything at once; the held worker's port is closed by its end and its run
// is still logged.
TEST(CliStopTwice, ASecondSignalEndsAtOnce) {
  Simulator first({"--pace", "--verbose"});
  Simulator second({"--pace", "--verbose"});
  ASSERT_TRUE(first.started() && second.started());
  const std::string log = TempPath("twice.jsonl");

  Program cli({kCli, "--each", "--log", log, first.pty(), second.pty()}, false);
  for (Simulator* device : {&first, &second}) {
    ASSERT_TRUE(cli.WaitForOutput(device->pty() + ": [", 20));
  }
  ASSERT_TRUE(cli.WaitForOutput("/s  ETA ", 20, 4));
  const std::vector<pid_t> workers = ChildrenOf(cli.pid());
  ASSERT_EQ(workers.size(), 2u);
  ASSERT_EQ(kill(workers[0], SIGSTOP), 0);
  // Whatever happens below, a held worker is not left behind.
  const std::unique_ptr<const pid_t, void (*)(const pid_t*)> release(
      &workers[0], [](const pid_t* held) { kill(*held, SIGKILL); });

  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.WaitForOutput("stopping…", 3)) << "a stop that takes long is shown";
  cli.Signal(SIGTERM);
  // The held worker would never end by itself: its port closes only because the second signal
  // ends it, and the supervisor ends only because it does not wait for it.
  for (Simulator* device : {&first, &second}) {
    EXPECT_TRUE(device->WaitForLog("host closed the port", kBeforeAnyStepEnds)) << device->log();
  }
  const CliResult r = cli.Finish(10);

  EXPECT_EQ(r.exitCode, 143) << Describe(r);
  for (Simulator* device : {&first, &second}) {
    EXPECT_TRUE(Has(SummaryRow(r.out, device->pty()), " interrupted (firmware incomplete) "))
        << Describe(r);
  }
  for (pid_t worker : workers) EXPECT_TRUE(Ended(worker)) << worker;
  const std::vector<nlohmann::json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u) << ReadFile(log);
  int endedAtOnce = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.value("result", ""), "interrupted") << line;
    EXPECT_EQ(line.value("signal", 0), SIGINT) << line;
    EXPECT_EQ(line.value("firmware", ""), "incomplete") << line;
    endedAtOnce += Has(line.value("note", ""), "second signal") ? 1 : 0;
  }
  EXPECT_EQ(endedAtOnce, 1) << "the held worker's line says how it ended";
}

// The supervisor of --each killed outright (SIGKILL, the OOM killer): its workers do not go on
// without it. They close their ports at once and log their runs as interrupted themselves.
TEST(CliSupervisorKilled, WorkersCloseTheirPortsAndLogTheirRuns) {
  std::vector<std::unique_ptr<Simulator>> devices;
  std::vector<std::string> args = {kCli, "--each", "--log", TempPath("orphans.jsonl")};
  const std::string log = args.back();
  for (int i = 0; i < 3; ++i) {
    devices.push_back(std::make_unique<Simulator>(std::vector<std::string>{"--pace", "--verbose"}));
    ASSERT_TRUE(devices.back()->started());
    args.push_back(devices.back()->pty());
  }
  Program cli(args, false);
  for (const auto& device : devices) {
    ASSERT_TRUE(cli.WaitForOutput(device->pty() + ": [", 20));
  }
  ASSERT_TRUE(cli.WaitForOutput("/s  ETA ", 20, 6));
  const std::vector<pid_t> workers = ChildrenOf(cli.pid());
  ASSERT_EQ(workers.size(), 3u);

  const auto killed = Clock::now();
  cli.Signal(SIGKILL);
  for (const auto& device : devices) {
    EXPECT_TRUE(device->WaitForLog("host closed the port", 2)) << device->log();
  }
  while (Since(killed) < 2.0) {
    bool allEnded = true;
    for (pid_t worker : workers) allEnded = allEnded && Ended(worker);
    if (allEnded) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t worker : workers) EXPECT_TRUE(Ended(worker)) << "worker " << worker << " lives on";
  cli.Finish(5);

  const std::vector<nlohmann::json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 3u) << ReadFile(log);
  for (const auto& line : lines) {
    EXPECT_EQ(line.value("result", ""), "interrupted") << line;
    EXPECT_EQ(line.value("firmware", ""), "incomplete") << line;
    EXPECT_GT(line.value("records_sent", 0), 0) << line;
    EXPECT_TRUE(Has(line.value("note", ""), "supervisor")) << line;
  }
  for (const auto& device : devices) {
    EXPECT_EQ(JsonField(device->Stop(), "ack_received"), "false");
  }
}

// Nobody reads the output any more (`| head`): the download goes on to its end and is logged.
struct ClosedOutputCase {
  const char* name;
  bool each;
};

void PrintTo(const ClosedOutputCase& c, std::ostream* os) {
  *os << c.name;
}

class CliClosedOutput : public ::testing::TestWithParam<ClosedOutputCase> {};

TEST_P(CliClosedOutput, NeverStopsTheDownload) {
  Simulator device;
  ASSERT_TRUE(device.started());
  const std::string log = TempPath("closed-output.jsonl");
  const std::string each = GetParam().each ? "--each " : "";
  const std::string out =
      Shell("bash -c \"'" + kCli + "' " + each + "--log '" + log + "' '" + device.pty() +
            "' </dev/null 2>/dev/null | head -n 1 >/dev/null; "
            "echo exit \\${PIPESTATUS[0]}\"");

  EXPECT_EQ(out, "exit 0\n");
  const std::vector<nlohmann::json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 1u) << ReadFile(log);
  EXPECT_EQ(lines[0].value("result", ""), "ok") << lines[0];
  const std::string report = device.Stop();
  EXPECT_EQ(JsonField(report, "lines_received"), std::to_string(kFirmwareRecords)) << report;
  EXPECT_EQ(JsonField(report, "ack_received"), "true") << report;
}

INSTANTIATE_TEST_SUITE_P(Modes, CliClosedOutput,
                         ::testing::Values(ClosedOutputCase{"OneDevice", false},
                                           ClosedOutputCase{"Each", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cli_test
