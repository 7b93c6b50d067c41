// q57tm3dl-cli against the device simulator on pseudo-terminals: one test per ending of a run.
// Ports that must not answer are absent paths or silent simulators; no real serial port is named.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/cli/cli_harness.h"
#include "tests/integration/cli/cli_programs.h"

namespace cli_test {
namespace {

const std::string kCliLongRecord = Q57_CLI_LONG_RECORD;

// A path that is certainly no device.
std::string AbsentPort(int n) {
  return TempPath("absent-port-" + std::to_string(n));
}

TEST(CliRun, DownloadsTheWholeImageIntoTheDevice) {
  Simulator device;
  ASSERT_TRUE(device.started()) << device.log();

  const CliResult r = RunProgram({kCli, device.pty()}, 90, kJapanese);
  const std::string report = device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(Has(r.out, "100%完了")) << Describe(r);
  EXPECT_TRUE(Has(r.out, "ダウンロード終了しました"));
  EXPECT_TRUE(Has(r.out, "一度電源を切り10秒以上間をとってから再度電源を投入してください"));
  EXPECT_TRUE(r.err.empty()) << r.err;

  EXPECT_EQ(JsonField(report, "lines_received"), std::to_string(kFirmwareRecords)) << report;
  EXPECT_EQ(JsonField(report, "good_lines"), std::to_string(kFirmwareRecords));
  EXPECT_EQ(JsonField(report, "bad_line_count"), "0");
  EXPECT_EQ(JsonField(report, "ack_received"), "true");
  EXPECT_EQ(JsonField(report, "unexpected_host_packets"), "[]");
  // The device received exactly the lines of the S-record file, and their data make the same
  // memory image, both computed here with standard tools.
  const std::string fileHash = Shell("sha256sum '" + kFirmware + "' | cut -c1-64");
  EXPECT_EQ(JsonField(report, "records_sha256") + "\n", fileHash);
  const std::string flatHash = Shell("srec_cat '" + kFirmware + "' -fill 0xFF -over '" + kFirmware +
                                     "' -offset - -minimum-addr '" + kFirmware +
                                     "' -o - -binary 2>/dev/null" + " | sha256sum | cut -c1-64");
  ASSERT_EQ(flatHash.size(), 65u) << "srec_cat (package srecord) is needed for this check";
  EXPECT_EQ(JsonField(report, "flat_sha256") + "\n", flatHash);
}

TEST(CliRun, FindsTheDeviceOnTheThirdPort) {
  Simulator silent({"--silent"});
  Simulator device;
  ASSERT_TRUE(silent.started() && device.started());

  const std::string absent = AbsentPort(1);

  const CliResult r = RunProgram({kCli, absent, silent.pty(), device.pty()});
  const std::string report = device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(Has(r.out, "trying port 1 of 3: " + absent)) << Describe(r);
  EXPECT_TRUE(Has(r.out, "trying port 2 of 3: " + silent.pty()));
  EXPECT_TRUE(Has(r.out, "device found on port 3: " + device.pty())) << Describe(r);
  EXPECT_EQ(JsonField(report, "good_lines"), std::to_string(kFirmwareRecords));
  EXPECT_EQ(JsonField(report, "ack_received"), "true");
  // The silent port was tried once ("atz1" and its time-out) and never saw download traffic.
  const std::string silentReport = silent.Stop();
  EXPECT_EQ(JsonField(silentReport, "lines_received"), "0") << silentReport;
}

// One device's run finds its serial as the station's runs do: in its log line, its stored row
// and --history --serial.
TEST(CliRun, TheSerialIsInTheLogLineAndTheStoredRow) {
  Simulator device({"--answer", "ati3=Q-57TM3 SN 00042 rev B"});
  ASSERT_TRUE(device.started()) << device.log();
  const std::string log = TempPath("serial.jsonl");
  const std::string store = TempPath("serial.sqlite");

  const CliResult r = RunProgram(
      {kCli, "--log", log, "--store", store, "--serial-pattern", "SN ([0-9]+)", device.pty()});
  device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::vector<nlohmann::json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("serial", ""), "00042") << lines[0];
  const CliResult found =
      RunProgram({kCli, "--history", "--store", store, "--serial", "00042", "--format", "json"});
  ASSERT_EQ(found.exitCode, 0) << Describe(found);
  // One JSON object a line.
  ASSERT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 1) << found.out;
  const nlohmann::json row = nlohmann::json::parse(found.out, nullptr, false);
  EXPECT_EQ(row["serial"], "00042") << found.out;
  EXPECT_EQ(row["run_id"], lines[0]["run_id"]);
}

TEST(CliRun, NoDeviceOnAnyPortEndsWithTheMessage) {
  Simulator silent({"--silent"});
  ASSERT_TRUE(silent.started());

  const std::string absent = AbsentPort(4);

  const CliResult r =
      RunProgram({kCli, silent.pty(), AbsentPort(2), AbsentPort(3), absent}, 90, kJapanese);

  ASSERT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_TRUE(
      Has(r.out, "Q-VARD Q-57TM3ダウンロード失敗\nダウンロード対象が検出できませんでした。"))
      << Describe(r);
  EXPECT_FALSE(Has(r.out, "理由")) << "no failure code for the message ending";
  EXPECT_TRUE(Has(r.out, "ポート 4/4 を試行中: " + absent)) << Describe(r);
  EXPECT_TRUE(Has(r.err, absent)) << "a path that is no device is pointed out";
}

struct FailureCase {
  const char* name;
  std::vector<std::string> simulatorOptions;
  const char* reason;  // as the failure dialog shows it
  bool longRecordImage = false;
  bool waitsOutATimeOut = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class CliFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailure, EndsWithTheFailureCode) {
  const FailureCase& c = GetParam();
  std::optional<TimeOutScale> scale;
  if (c.waitsOutATimeOut) scale.emplace();
  Simulator device(c.simulatorOptions);
  ASSERT_TRUE(device.started()) << device.log();

  const CliResult r =
      RunProgram({c.longRecordImage ? kCliLongRecord : kCli, device.pty()}, 90, kJapanese);
  const std::string report = device.Stop();

  ASSERT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_TRUE(Has(r.out, "Q-VARD Q-57TM3ダウンロード失敗\n")) << Describe(r);
  EXPECT_TRUE(Has(r.out, std::string("理由: ") + c.reason)) << Describe(r);
  EXPECT_EQ(JsonField(report, "ack_received"), "false") << report;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliFailure,
    ::testing::Values(FailureCase{"DownloadModeRefused", {"--error-to", "dl"}, "005"},
                      FailureCase{"DamagedImage", {}, "007", true},
                      FailureCase{"NoEndOfData", {"--no-data-end"}, "008", false, true},
                      FailureCase{"DeviceError", {"--error-after", "100"}, "009"},
                      FailureCase{"DoneTooEarly", {"--done-after", "100"}, "010"},
                      FailureCase{"NoCompletion", {"--no-done"}, "011", false, true},
                      // The device stops reading for far longer than the 30 s write time-out
                      // (the host's close ends the stall): a record line backs up in the line
                      // and does not go out whole, however slowly a loaded host fills the pty.
                      FailureCase{"StallBeyondTheWriteTimeOut",
                                  {"--stall-after-line", "100", "--stall-seconds", "120"},
                                  "012",
                                  false,
                                  true},
                      // The device drops the line in the middle of the records.
                      FailureCase{"DeviceHangsUp", {"--hangup-after", "100"}, "012"}),
    [](const auto& test) { return std::string(test.param.name); });

// A device that stops reading for a few seconds only makes the host's writes wait: the pty holds
// a few hundred lines, far fewer than remain after line 100, so the writes do back up.
TEST(CliRun, AShortStallOfTheDeviceStillEndsInAnExactSuccess) {
  Simulator device({"--stall-after-line", "100", "--stall-seconds", "4"});
  ASSERT_TRUE(device.started()) << device.log();

  const CliResult r = RunProgram({kCli, device.pty()});
  const std::string report = device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_GE(r.seconds, 4.0) << "the stall did not hold the run up";
  EXPECT_EQ(JsonField(report, "good_lines"), std::to_string(kFirmwareRecords)) << report;
  EXPECT_EQ(JsonField(report, "bad_line_count"), "0");
  EXPECT_EQ(JsonField(report, "ack_received"), "true");
  const std::string fileHash = Shell("sha256sum '" + kFirmware + "' | cut -c1-64");
  EXPECT_EQ(JsonField(report, "records_sha256") + "\n", fileHash);
}

TEST(CliRun, DamagedImageSendsTheRecordsBeforeTheBadOne) {
  Simulator device;
  ASSERT_TRUE(device.started());

  const CliResult r = RunProgram({kCliLongRecord, device.pty()});
  const std::string report = device.Stop();

  ASSERT_EQ(r.exitCode, 1) << Describe(r);
  // The test image holds a header and three records before the one the reader refuses.
  EXPECT_EQ(JsonField(report, "good_lines"), "4") << report;
  EXPECT_EQ(JsonField(report, "bad_line_count"), "0");
}

TEST(CliRun, DeviceErrorStopsTheRecordsEarly) {
  Simulator device({"--error-after", "100"});
  ASSERT_TRUE(device.started());

  const CliResult r = RunProgram({kCli, device.pty()});
  const std::string report = device.Stop();

  ASSERT_EQ(r.exitCode, 1) << Describe(r);
  // The host looks for bytes after every record and stops at the error; what it wrote ahead
  // while the device was still reading is bounded by the terminal's buffers, far below the whole.
  const int lines = std::stoi(JsonField(report, "lines_received"));
  EXPECT_GE(lines, 100);
  EXPECT_LT(lines, kFirmwareRecords / 2) << report;
}

TEST(CliRun, RedrawsOneStatusLineOnATerminal) {
  Simulator device;
  ASSERT_TRUE(device.started());

  const CliResult r = RunProgramOnTerminal({kCli, device.pty()});
  device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(Has(r.out, "\r[")) << "the status line is redrawn in place";
  EXPECT_TRUE(Has(r.out, "\033[K"));
  EXPECT_TRUE(Has(r.out, "] 100%  "));
  EXPECT_TRUE(Has(r.out, "The download has finished."));
}

TEST(CliRun, WarnsOfEveryPathThatIsNoSerialDevice) {
  const std::string fifo = TempPath("fifo");
  const std::string dir = TempPath("dir");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);

  const CliResult r = RunProgram({kCli, "/dev/null", "/dev/zero", fifo, dir});
  unlink(fifo.c_str());
  rmdir(dir.c_str());

  ASSERT_EQ(r.exitCode, 1) << Describe(r);
  const std::vector<std::string> paths = {"/dev/null", "/dev/zero", fifo, dir};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(Has(r.err, paths[i] + " is not a serial device; port " + std::to_string(i + 1) +
                               " will not open"))
        << Describe(r);
  }
  EXPECT_TRUE(Has(r.out, "No download target was found")) << Describe(r);
}

constexpr const char* kIncompleteLine =
    "): the port is closed and the device holds an incomplete firmware image; run the download "
    "again before using it.\n";
constexpr const char* kUnchangedLine =
    ") while looking for the device: the port is closed; the download had not started, the "
    "device's firmware is unchanged.\n";

struct SignalCase {
  const char* name;
  int signalNumber;
  int exitCode;
  bool duringDetection;  // a silent device: the run is still looking when the signal comes
  bool onTerminal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

std::string WithoutCarriageReturnsBeforeNewlines(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

class CliSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliSignal, ClosesThePortAndSaysWhatTheDeviceHolds) {
  const SignalCase& c = GetParam();
  // A paced line keeps the records going for most of a minute.
  Simulator device(c.duringDetection ? std::vector<std::string>{"--silent", "--verbose"}
                                     : std::vector<std::string>{"--pace", "--verbose"});
  ASSERT_TRUE(device.started()) << device.log();

  Program cli({kCli, device.pty()}, c.onTerminal);
  if (c.duringDetection) {
    ASSERT_TRUE(cli.WaitForOutput("trying port 1 of 1", 10)) << device.log();
    // The first command shows the port open; the simulator's "host opened the port" can come
    // before the front end's open (it watches the pty for hang-ups that stop).
    ASSERT_TRUE(device.WaitForLog("command \"atz1\"", 10)) << device.log();
  } else {
    ASSERT_TRUE(cli.WaitForOutput("]   5%  ", 60)) << device.log();
  }
  cli.Signal(c.signalNumber);
  // The ending does not wait for the run's next step: a run that did would still be going when
  // its step times out (3 s for the device's answer while it is looked for, 7 s for a packet),
  // which this deadline comes before.
  const CliResult r = cli.Finish(2.5);

  ASSERT_EQ(r.exitCode, c.exitCode) << "did it wait for the run's next step?\n" << Describe(r);
  const std::string name = c.signalNumber == SIGINT    ? "SIGINT"
                           : c.signalNumber == SIGTERM ? "SIGTERM"
                                                       : "SIGHUP";
  const std::string line = c.duringDetection
                               ? "Interrupted (" + name + kUnchangedLine
                               : "The download was interrupted (" + name + kIncompleteLine;
  // One line, last, on a line of its own: after a status line redrawn in place it starts anew.
  const std::string out = WithoutCarriageReturnsBeforeNewlines(r.out);
  ASSERT_GT(out.size(), line.size()) << Describe(r);
  EXPECT_EQ(out.substr(out.size() - line.size()), line) << Describe(r);
  const std::string before = out.substr(0, out.size() - line.size());
  EXPECT_EQ(before.back(), '\n') << Describe(r);
  if (c.onTerminal) {
    EXPECT_TRUE(Has(before, "\033[K\n")) << Describe(r);
  }
  EXPECT_EQ(out.find("nterrupted"), out.rfind("nterrupted")) << Describe(r);

  // The device saw the port close (the program closed it before it ended, see above); after
  // download mode that also ends the simulator. The margin is for a loaded or sanitized build.
  EXPECT_TRUE(device.WaitForLog("host closed the port", 10)) << device.log();
  if (!c.duringDetection) {
    EXPECT_EQ(device.WaitExit(10), 0) << device.log();
  }
  const std::string report = device.Stop();
  EXPECT_EQ(JsonField(report, "host_closes"), "1") << report;
  EXPECT_EQ(JsonField(report, "ack_received"), "false");
  if (c.duringDetection) {
    EXPECT_EQ(JsonField(report, "download_sessions"), "0") << report;
  } else {
    EXPECT_EQ(JsonField(report, "download_sessions"), "1") << report;
    const int lines = std::stoi(JsonField(report, "lines_received"));
    EXPECT_GT(lines, 0) << report;
    EXPECT_LT(lines, kFirmwareRecords) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliSignal,
    ::testing::Values(SignalCase{"SigintMidTransfer", SIGINT, 130, false, false},
                      SignalCase{"SigtermMidTransfer", SIGTERM, 143, false, false},
                      SignalCase{"SighupMidTransferOnATerminal", SIGHUP, 129, false, true},
                      SignalCase{"SigintWhileLookingForTheDevice", SIGINT, 130, true, true}),
    [](const auto& test) { return std::string(test.param.name); });

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* stdoutHas;
  const char* stderrHas;
  bool pointsToHelp = false;  // a bad argument: "Try '... --help'." follows the error
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << c.name;
}

class CliArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CliArguments, AreCheckedBeforeAnyPortIsTouched) {
  const ArgumentCase& c = GetParam();
  std::vector<std::string> argv = {kCli};
  argv.insert(argv.end(), c.args.begin(), c.args.end());

  const CliResult r = RunProgram(argv, 10);

  EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
  EXPECT_TRUE(Has(r.out, c.stdoutHas)) << Describe(r);
  EXPECT_TRUE(Has(r.err, c.stderrHas)) << Describe(r);
  EXPECT_EQ(Has(r.err, "Try '" + kCli + " --help'.\n"), c.pointsToHelp) << Describe(r);
  EXPECT_FALSE(Has(r.out + r.err, "trying port")) << "no port may be opened\n" << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliArguments,
    ::testing::Values(
        ArgumentCase{"Help", {"--help"}, 0, "Usage:", ""},
        ArgumentCase{"ShortHelp", {"-h", "/dev/null"}, 0, "--ask", ""},
        ArgumentCase{"NoPort", {}, 2, "", "no port given", true},
        ArgumentCase{
            "EachPortTwice", {"--each", "/a", "/b", "/a"}, 2, "", "/a is given twice", true},
        ArgumentCase{"LogWithoutFile", {"/a", "--log"}, 2, "", "--log needs a file name", true},
        ArgumentCase{"LogEmpty", {"--log", "", "/a"}, 2, "", "--log needs a file name", true},
        // An empty value after '=' (--log="$LOG" with LOG unset) is an error; the next argument
        // is never taken as the value.
        ArgumentCase{"LogEqualsNothing",
                     {"--log=", "/dev/null", "/nonexistent-q57-port"},
                     2,
                     "",
                     "'--log=' has an empty value",
                     true},
        ArgumentCase{"ImageEqualsNothing",
                     {"--image=", "/dev/null", "/nonexistent-q57-port"},
                     2,
                     "",
                     "'--image=' has an empty value",
                     true},
        ArgumentCase{"ImageVersionEqualsNothing",
                     {"--image", "/nonexistent.srec", "--image-version=", "1.10", "/a"},
                     2,
                     "",
                     "'--image-version=' has an empty value",
                     true},
        ArgumentCase{
            "FlagEqualsNothing", {"--each=", "/a"}, 2, "", "'--each' takes no value", true},
        ArgumentCase{"LogCannotBeOpened",
                     {"--log", "/nonexistent-q57-dir/results.jsonl", "--each", "/a"},
                     2,
                     "",
                     "cannot open the log /nonexistent-q57-dir/results.jsonl"},
        ArgumentCase{"ValueAfterEquals",
                     {"--log=/nonexistent-q57-dir/equals.jsonl", "/a"},
                     2,
                     "",
                     "cannot open the log /nonexistent-q57-dir/equals.jsonl"},
        ArgumentCase{"RepeatedOption",
                     {"--log", "a.jsonl", "--log=b.jsonl", "/a"},
                     2,
                     "",
                     "'--log' is given more than once",
                     true},
        ArgumentCase{"HttpHostWithoutHttp",
                     {"--station", "--http-host", "line-pc", "/a"},
                     2,
                     "",
                     "--http-host goes with --http",
                     true},
        ArgumentCase{"RepeatedFlag",
                     {"--ask", "--ask", "/a"},
                     2,
                     "",
                     "'--ask' is given more than once",
                     true},
        ArgumentCase{"FlagWithAValue", {"--each=1", "/a"}, 2, "", "'--each' takes no value", true},
        ArgumentCase{"UnknownOption", {"--fast", "/a"}, 2, "", "unknown option '--fast'", true},
        ArgumentCase{
            "UnknownOptionWithValue", {"--fast=1", "/a"}, 2, "", "unknown option '--fast=1'", true},
        ArgumentCase{"WorkerIsNoUserOption", {"--worker", "/a", "/b"}, 2, "", "", true},
        ArgumentCase{"WorkerImageIsNoUserOption",
                     {"--worker-image-fd", "0", "/a"},
                     2,
                     "",
                     "unknown option '--worker-image-fd'",
                     true},
        ArgumentCase{"EmptyPath", {""}, 2, "", "empty", true},
        ArgumentCase{"DeclinedPrompt", {"--ask", "/nonexistent-q57-port"}, 0, "[y/N]", ""},
        // After "--" a path that starts with '-' is a port, not an option.
        ArgumentCase{"PortAfterDoubleDash", {"--ask", "--", "-q57-port"}, 0, "[y/N]", ""},
        // The version of an --image file has its own option; --version stands alone.
        ArgumentCase{"VersionWithAValue",
                     {"--image", "/nonexistent.srec", "--version", "1.20", "/a"},
                     2,
                     "",
                     "--image-version",
                     true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CliHelp, DescribesEveryOptionButTheHiddenOnes) {
  const CliResult r = RunProgram({kCli, "--help"}, 10);

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(r.err.empty()) << r.err;
  for (const char* option :
       {"--each", "--log FILE", "--image FILE", "--image-version X.YY", "--ask", "-h, --help",
        "--version", "--  ", "Exit status:", "LC_ALL, LC_MESSAGES or LANG", "/dev/ttyUSB0",
        "the built-in firmware image (version 1.10, ",
        "Usage: q57tm3dl-cli [OPTION]... PORT...\n"}) {
    EXPECT_TRUE(Has(r.out, option)) << option << "\n" << r.out;
  }
  EXPECT_FALSE(Has(r.out, "--worker")) << r.out;
  for (std::size_t at = 0, next; at < r.out.size(); at = next + 1) {
    next = r.out.find('\n', at);
    if (next == std::string::npos) next = r.out.size();
    EXPECT_LE(next - at, 79u) << "a line of the help is wider than a terminal: "
                              << r.out.substr(at, next - at);
  }
}

// --version: the program's version, and which firmware it writes when no file is given.
TEST(CliHelp, VersionNamesTheProgramAndTheBuiltInImage) {
  const CliResult r = RunProgram({kCli, "--version"}, 10);

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(Has(r.out, std::string("q57tm3dl-cli ") + Q57_PROJECT_VERSION + "\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "1.10")) << r.out;
  EXPECT_TRUE(Has(r.out, std::to_string(kFirmwareRecords) + " records")) << r.out;
  const std::string fileHash = Shell("sha256sum '" + kFirmware + "' | cut -c1-64");
  EXPECT_TRUE(Has(r.out, fileHash)) << r.out << "expected " << fileHash;
}

}  // namespace
}  // namespace cli_test
