// q57tm3dl-cli against the device simulator on pseudo-terminals: one test per ending of a run.
// Ports that must not answer are absent paths or silent simulators; no real serial port is named.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/cli/cli_harness.h"

namespace cli_test {
namespace {

const std::string kCli = Q57_CLI;
const std::string kCliLongRecord = Q57_CLI_LONG_RECORD;
const std::string kFirmware = Q57_FIRMWARE_SREC_FILE;
constexpr int kFirmwareRecords = Q57_FIRMWARE_RECORDS;

// A path that is certainly no device.
std::string AbsentPort(int n) {
  return TempPath("absent-port-" + std::to_string(n));
}

std::string Describe(const CliResult& r) {
  return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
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
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class CliFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailure, EndsWithTheFailureCode) {
  const FailureCase& c = GetParam();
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
                      FailureCase{"NoEndOfData", {"--no-data-end"}, "008"},
                      FailureCase{"DeviceError", {"--error-after", "100"}, "009"},
                      FailureCase{"DoneTooEarly", {"--done-after", "100"}, "010"},
                      FailureCase{"NoCompletion", {"--no-done"}, "011"},
                      // The device stops reading for longer than the 30 s write time-out: a
                      // record line backs up in the line and does not go out whole.
                      FailureCase{"StallBeyondTheWriteTimeOut",
                                  {"--stall-after-line", "100", "--stall-seconds", "40"},
                                  "012"},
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

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* stdoutHas;
  const char* stderrHas;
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
  EXPECT_LT(r.seconds, 2.0) << "no port may be opened";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliArguments,
    ::testing::Values(
        ArgumentCase{"Help", {"--help"}, 0, "Usage:", ""},
        ArgumentCase{"ShortHelp", {"-h", "/dev/null"}, 0, "--ask", ""},
        ArgumentCase{"NoPort", {}, 2, "", "no port given"},
        ArgumentCase{"EachPortTwice", {"--each", "/a", "/b", "/a"}, 2, "", "/a is given twice"},
        ArgumentCase{"LogWithoutFile", {"/a", "--log"}, 2, "", "--log needs a file name"},
        ArgumentCase{"LogCannotBeOpened",
                     {"--log", "/nonexistent-q57-dir/results.jsonl", "--each", "/a"},
                     2,
                     "",
                     "cannot open the log /nonexistent-q57-dir/results.jsonl"},
        ArgumentCase{"UnknownOption", {"--fast", "/a"}, 2, "", "unknown option '--fast'"},
        ArgumentCase{"EmptyPath", {""}, 2, "", "empty"},
        ArgumentCase{"DeclinedPrompt", {"--ask", "/nonexistent-q57-port"}, 0, "[y/N]", ""}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cli_test
