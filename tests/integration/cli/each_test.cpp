// q57tm3dl-cli in production use against simulators on pseudo-terminals: several devices at once
// (--each), the result log (--log), more than four candidate ports, the language of the texts.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/cli/cli_harness.h"
#include "tests/integration/cli/cli_programs.h"

namespace cli_test {
namespace {

// The hash is the first 64 characters of what sha256sum prints. The substr drops whatever follows
// the digits, such as a newline, so the result compares equal to the hash in a report or log line.
// When sha256sum fails, the result is shorter than 64 characters and nothing is thrown.
std::string FileSha256() {
  const std::string hash = Shell("sha256sum '" + kFirmware + "' | cut -c1-64");
  return hash.substr(0, 64);
}

// The log line of `port`; null when there is none or more than one.
nlohmann::json LineOf(const std::vector<nlohmann::json>& lines, const std::string& port) {
  nlohmann::json found;
  int count = 0;
  for (const auto& line : lines) {
    // The is_object test comes first because value() throws on anything but an object. A line
    // whose port is missing or null compares unequal to the string, so runs that found no device
    // never match here; LineOfCandidate finds those.
    if (line.is_object() && line.value("port", nlohmann::json()) == port) {
      found = line;
      ++count;
    }
  }
  // Two matches are as wrong as none. A null result fails the is_object check in ExpectLogFields,
  // and value() called on it throws, so a duplicated line cannot pass unnoticed.
  return count == 1 ? found : nlohmann::json();
}

// The log line of the run whose only candidate was `port`; null when there is none or more than
// one.
nlohmann::json LineOfCandidate(const std::vector<nlohmann::json>& lines, const std::string& port) {
  nlohmann::json found;
  int count = 0;
  for (const auto& line : lines) {
    // The braces make an array of one string, so a line that lists this port among several
    // candidates does not match. This works for runs without a device, whose port field is null.
    if (line.is_object() && line.value("candidates", nlohmann::json()) == nlohmann::json({port})) {
      found = line;
      ++count;
    }
  }
  return count == 1 ? found : nlohmann::json();
}

std::string HostName() {
  // The buffer is zeroed and its last byte is kept back, because gethostname need not terminate a
  // name it has to cut short.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// Checks what every log line of a run with the default firmware must hold, whatever its result. An
// ASSERT in here leaves only this function; the calling test goes on.
void ExpectLogFields(const nlohmann::json& line) {
  ASSERT_TRUE(line.is_object()) << line;
  // contains() is also true for a null value: a field without a value, such as port when no device
  // was found, must still be there as a key.
  for (const char* key : {"time", "host", "port", "ident", "info", "version", "image_sha256",
                          "records_total", "records_sent", "result", "failure_code", "seconds"}) {
    EXPECT_TRUE(line.contains(key)) << key << " missing in " << line;
  }
  // The whole string must match and the offset from UTC is required: 2001-02-03T04:05:06.7+09:00
  // passes, the same time ending in Z or with no offset does not.
  EXPECT_TRUE(std::regex_match(
      line.value("time", ""), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d)")))
      << line["time"];
  EXPECT_EQ(line.value("host", ""), HostName());
  // This version and the hash below belong to runs without --image. The tests that pass an image
  // of their own compare these fields themselves instead of calling this function.
  EXPECT_EQ(line.value("version", ""), "1.10");
  EXPECT_EQ(line.value("image_sha256", ""), FileSha256());
  EXPECT_EQ(line.value("records_total", 0), kFirmwareRecords);
  ASSERT_TRUE(line["seconds"].is_object());
  // A stage that was not reached keeps its key with a null value, so only the keys are checked
  // here; the tests look at the values.
  for (const char* stage : {"detection", "transfer", "completion"}) {
    EXPECT_TRUE(line["seconds"].contains(stage)) << stage;
  }
}

// Three good devices, one that reports an error, one that drops off the line and a port with
// nothing behind it, all at once: the good ones are written whole whatever the others do.
TEST(CliEach, WritesEveryDeviceAndSumsUpEachPort) {
  // Held by pointer, so the vector can grow without moving a Simulator that is already running.
  std::vector<std::unique_ptr<Simulator>> good;
  for (int i = 0; i < 3; ++i) {
    // The answer differs per device, so its text in the summary row and in the log's info field
    // shows that results were not mixed up between ports.
    good.push_back(std::make_unique<Simulator>(
        std::vector<std::string>{"--answer", "ati3=UNIT " + std::to_string(i)}));
    ASSERT_TRUE(good.back()->started()) << good.back()->log();
  }
  Simulator failing({"--answer", "ati3=UNIT F", "--error-after", "100"});
  // Drops off the line in the middle of the records, as an unplugged cable.
  Simulator vanishing({"--answer", "ati3=UNIT V", "--hangup-after", "300"});
  ASSERT_TRUE(failing.started() && vanishing.started());
  const std::string absent = TempPath("absent-port");
  const std::string log = TempPath("results.jsonl");
  {
    // The block closes the stream before the program starts, so the earlier line is in the file
    // when the log is opened for appending.
    std::ofstream earlier(log);
    earlier << "{\"an\":\"earlier line\"}\n";
  }

  // Good and bad ports alternate, so each trouble has good neighbours on the command line. The
  // pattern's group takes the serial from the info text: "UNIT F" gives "F".
  const CliResult r = RunProgram({kCli, "--each", "--log", log, "--serial-pattern",
                                  "UNIT ([0-9A-Z]+)", good[0]->pty(), failing.pty(), good[1]->pty(),
                                  absent, vanishing.pty(), good[2]->pty()});

  // One port that is not ok is enough for exit code 1, although three devices were written whole.
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  for (int i = 0; i < 3; ++i) {
    // Stop returns the simulator's own report, so the checks rest on what the device received and
    // not only on what the program says. JsonField's values are compared as text, hence to_string
    // and "true".
    const std::string report = good[i]->Stop();
    EXPECT_EQ(JsonField(report, "good_lines"), std::to_string(kFirmwareRecords)) << report;
    EXPECT_EQ(JsonField(report, "bad_line_count"), "0");
    EXPECT_EQ(JsonField(report, "records_sha256"), FileSha256());
    EXPECT_EQ(JsonField(report, "ack_received"), "true");
    const std::string row = SummaryRow(r.out, good[i]->pty());
    EXPECT_TRUE(std::regex_search(
        row, std::regex("UNIT " + std::to_string(i) + " +ok +" + std::to_string(kFirmwareRecords) +
                        "/" + std::to_string(kFirmwareRecords) + " +[0-9.]+ s")))
        << Describe(r);
  }
  const std::string failingReport = failing.Stop();
  EXPECT_EQ(JsonField(failingReport, "ack_received"), "false");
  // The count before the slash is left open; only the code, its text and the presence of a number
  // are fixed. The row's 009 is the number 9 in the log's failure_code.
  EXPECT_TRUE(std::regex_search(SummaryRow(r.out, failing.pty()),
                                std::regex("UNIT F +009 the device reported an error +[0-9]+/")))
      << Describe(r);
  EXPECT_TRUE(std::regex_search(SummaryRow(r.out, vanishing.pty()),
                                std::regex("UNIT V +012 the line to the device failed")))
      << Describe(r);
  EXPECT_TRUE(std::regex_search(SummaryRow(r.out, absent),
                                std::regex(" - +no device +0/" + std::to_string(kFirmwareRecords))))
      << Describe(r);

  const std::vector<nlohmann::json> lines = LogLines(log);
  // One earlier line and six ports make seven. It is an ASSERT because lines[0] is read next.
  ASSERT_EQ(lines.size(), 7u) << "the earlier line and one line per port";
  EXPECT_EQ(lines[0], nlohmann::json({{"an", "earlier line"}})) << "the log is appended to";
  for (int i = 0; i < 3; ++i) {
    // Lines are looked up by port, so the test does not depend on the order in which the workers
    // finish.
    const nlohmann::json line = LineOf(lines, good[i]->pty());
    ExpectLogFields(line);
    EXPECT_EQ(line.value("result", ""), "ok");
    EXPECT_EQ(line.value("ident", ""), "Q-VARD Q-57TM3");
    EXPECT_EQ(line.value("info", ""), "UNIT " + std::to_string(i));
    EXPECT_EQ(line.value("serial", ""), std::to_string(i));  // --serial-pattern's group
    EXPECT_EQ(line.value("records_sent", 0), kFirmwareRecords);
    EXPECT_TRUE(line["failure_code"].is_null());
    for (const char* stage : {"detection", "transfer", "completion"}) {
      EXPECT_TRUE(line["seconds"][stage].is_number()) << line;
    }
  }
  const nlohmann::json failed = LineOf(lines, failing.pty());
  ExpectLogFields(failed);
  EXPECT_EQ(failed.value("result", ""), "failed");
  EXPECT_EQ(failed.value("failure_code", 0), 9);
  EXPECT_EQ(failed.value("info", ""), "UNIT F");
  EXPECT_EQ(failed.value("serial", ""), "F");
  EXPECT_EQ(LineOf(lines, vanishing.pty()).value("serial", ""), "V");
  // The error came while records were being sent, so the completion stage has no time.
  EXPECT_TRUE(failed["seconds"]["completion"].is_null());
  // No device was found on the absent port: no port and no detection time, as without --each.
  const nlohmann::json none = LineOfCandidate(lines, absent);
  ExpectLogFields(none);
  EXPECT_EQ(none.value("result", ""), "no-device");
  EXPECT_TRUE(none["port"].is_null()) << none;
  EXPECT_TRUE(none["seconds"]["detection"].is_null()) << none;
  EXPECT_TRUE(none["ident"].is_null() && none["info"].is_null() && none["serial"].is_null());
  // The default is -1 so that a missing field fails; with 0 it would look like the expected value.
  EXPECT_EQ(none.value("records_sent", -1), 0);
}

TEST(CliEach, EveryPortOkEndsWithZeroAndRedrawsALineEachOnATerminal) {
  Simulator first;
  Simulator second;
  ASSERT_TRUE(first.started() && second.started());

  const CliResult r = RunProgramOnTerminal({kCli, "--each", first.pty(), second.pty()});

  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  // The escape sequence moves the cursor up two lines, one for each of the two ports.
  EXPECT_TRUE(Has(r.out, "\033[2A")) << "the two status lines are redrawn in place";
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex(first.pty() + " +Q57TM3 FW 1.00 SN 57000123 +ok")));
  EXPECT_EQ(JsonField(first.Stop(), "ack_received"), "true");
  EXPECT_EQ(JsonField(second.Stop(), "ack_received"), "true");
}

TEST(CliEach, InterruptStopsEveryWorkerAndStillSumsUp) {
  // Paced like a real line, the records take most of a minute: long enough to interrupt.
  Simulator first({"--pace"});
  Simulator second({"--pace"});
  ASSERT_TRUE(first.started() && second.started());
  const std::string log = TempPath("interrupted.jsonl");

  Program cli({kCli, "--each", "--log", log, first.pty(), second.pty()}, false);
  // Both ports have shown the rate, so their records are on their way.
  for (Simulator* device : {&first, &second}) {
    // Waits for the start of each port's own progress line, so that neither worker is still
    // looking for its device when the signal comes.
    ASSERT_TRUE(cli.WaitForOutput(device->pty() + ": [", 20));
  }
  ASSERT_TRUE(cli.WaitForOutput(" kB/s  ETA ", 20, 4));
  cli.Signal(SIGINT);
  const CliResult r = cli.Finish(15);

  // 130 is 128 + 2, the shell's convention for a program ended by SIGINT.
  EXPECT_EQ(r.exitCode, 130) << Describe(r);
  // The rate shown is the line's: 11520 bytes a second, give or take what the terminal buffers.
  std::smatch rate;
  // Matches text such as "  11.3 kB/s  ETA 0:42  " and captures 11.3. It must be an ASSERT, since
  // std::stod below throws when the group is empty.
  ASSERT_TRUE(std::regex_search(r.out, rate,
                                std::regex("  ([0-9]+[.][0-9]) kB/s  ETA [0-9]+:[0-9][0-9]  ")));
  // 11520 bytes a second is about 11.5 kB/s, so the bounds of 6 and 20 leave room on both sides.
  EXPECT_GT(std::stod(rate[1]), 6.0) << rate[0];
  EXPECT_LT(std::stod(rate[1]), 20.0) << rate[0];
  for (Simulator* device : {&first, &second}) {
    EXPECT_TRUE(std::regex_search(SummaryRow(r.out, device->pty()),
                                  std::regex(" interrupted \\(firmware incomplete\\) +[0-9]+/" +
                                             std::to_string(kFirmwareRecords))))
        << Describe(r);
    const std::string report = device->Stop();
    EXPECT_EQ(JsonField(report, "host_closes"), "1") << "the worker closed its port: " << report;
    EXPECT_EQ(JsonField(report, "ack_received"), "false");
  }
  const std::vector<nlohmann::json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    ExpectLogFields(line);
    EXPECT_EQ(line.value("result", ""), "interrupted");
    // Together with the upper bound below, this proves the stop came in the middle of the records.
    // Each default is the value that fails its comparison, so a missing field cannot pass.
    EXPECT_GT(line.value("records_sent", 0), 0);
    EXPECT_TRUE(line["failure_code"].is_null());
    EXPECT_LT(line.value("records_sent", kFirmwareRecords), kFirmwareRecords);
  }
}

TEST(CliRun, InterruptWithALogStillWritesTheLogLine) {
  Simulator device({"--pace"});
  ASSERT_TRUE(device.started());
  const std::string log = TempPath("single-interrupted.jsonl");

  Program cli({kCli, "--log", log, device.pty()}, false);
  // At 2% the device has been found and records have been sent, which the checks on port and
  // records_sent at the end rely on.
  ASSERT_TRUE(cli.WaitForOutput("]   2%  ", 20));
  cli.Signal(SIGTERM);
  const CliResult r = cli.Finish(15);

  // 143 is 128 + 15, the same convention for SIGTERM.
  EXPECT_EQ(r.exitCode, 143) << Describe(r);
  EXPECT_TRUE(Has(r.out, "The download was interrupted (SIGTERM): the port is closed"))
      << Describe(r);
  EXPECT_EQ(JsonField(device.Stop(), "host_closes"), "1");
  const std::vector<nlohmann::json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 1u);
  ExpectLogFields(lines[0]);
  EXPECT_EQ(lines[0].value("result", ""), "interrupted");
  EXPECT_EQ(lines[0].value("port", ""), device.pty());
  EXPECT_GT(lines[0].value("records_sent", 0), 0);
}

TEST(CliEach, WorkersWriteTheImageFileGiven) {
  // A second image made with srec_cat, not the stand-in's generator.
  const std::string image = TempPath("second.srec");
  // The range's end is exclusive: 0x4000 to 0x4800 is 2048 bytes, filled by repeating the text. A
  // different size and content from the default firmware show which image was really written.
  Shell(
      "srec_cat -generate 0x4000 0x4800 -repeat-string 'each image ' "
      "-execution-start-address 0x4000 -o '" +
      image + "' -CRLF 2>&1");
  // If srec_cat is not installed there is no file to hash, the result is not 64 characters long,
  // and the check below stops the test before std::stoi gets an empty count.
  const std::string fileHash = Shell("sha256sum '" + image + "' | cut -c1-64").substr(0, 64);
  ASSERT_EQ(fileHash.size(), 64u) << "srec_cat (package srecord) is needed for this test";
  // Each S-record is one line starting with S, so the count is the number of records the device
  // should receive and the summary should show.
  const int records = std::stoi(Shell("grep -c '^S' '" + image + "'"));
  Simulator first;
  Simulator second;
  ASSERT_TRUE(first.started() && second.started());
  const std::string log = TempPath("image.jsonl");

  const CliResult r = RunProgram({kCli, "--each", "--image", image, "--image-version", "3.07",
                                  "--log", log, first.pty(), second.pty()});

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  for (Simulator* device : {&first, &second}) {
    const std::string report = device->Stop();
    EXPECT_EQ(JsonField(report, "good_lines"), std::to_string(records)) << report;
    EXPECT_EQ(JsonField(report, "records_sha256"), fileHash);
    EXPECT_TRUE(std::regex_search(
        SummaryRow(r.out, device->pty()),
        std::regex(" ok +" + std::to_string(records) + "/" + std::to_string(records) + " ")))
        << Describe(r);
  }
  const std::vector<nlohmann::json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  // ExpectLogFields cannot be used here, as it expects the default firmware's hash, version and
  // record count.
  for (const auto& line : lines) {
    EXPECT_EQ(line.value("image_sha256", ""), fileHash) << line;
    EXPECT_EQ(line.value("version", ""), "3.07");
    EXPECT_EQ(line.value("records_total", 0), records);
    EXPECT_EQ(line.value("records_sent", 0), records);
  }
}

// The image comes through a pipe (bash's <(...)) that can be read once only: the supervisor reads
// and checks it, and every worker writes those very bytes.
TEST(CliEach, WorkersWriteAnImageReadFromAPipe) {
  const std::string image = TempPath("piped.srec");
  Shell(
      "srec_cat -generate 0x6000 0x6400 -repeat-string 'piped image ' "
      "-execution-start-address 0x6000 -o '" +
      image + "' -CRLF 2>&1");
  const std::string fileHash = Shell("sha256sum '" + image + "' | cut -c1-64").substr(0, 64);
  ASSERT_EQ(fileHash.size(), 64u) << "srec_cat (package srecord) is needed for this test";
  Simulator first;
  Simulator second;
  ASSERT_TRUE(first.started() && second.started());
  const std::string log = TempPath("piped.jsonl");

  // Process substitution needs bash, not a plain sh. exec puts the program in bash's place, so the
  // exit code is its own, and the single quotes keep each path one word.
  const CliResult r = RunProgram({"/bin/bash", "-c",
                                  "exec '" + kCli + "' --each --image <(cat '" + image +
                                      "') --image-version 4.01 --log '" + log + "' '" +
                                      first.pty() + "' '" + second.pty() + "'"});

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  for (Simulator* device : {&first, &second}) {
    const std::string report = device->Stop();
    // The bytes of a pipe are gone once read, so a worker that opened it again could not deliver
    // this hash. Checking both devices shows that each got the full image.
    EXPECT_EQ(JsonField(report, "records_sha256"), fileHash) << report;
    EXPECT_EQ(JsonField(report, "ack_received"), "true");
  }
  const std::vector<nlohmann::json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.value("image_sha256", ""), fileHash) << line;
    EXPECT_EQ(line.value("version", ""), "4.01");
  }
}

// A port another program holds (it has taken the lock our programs take) and paths that are no
// serial ports each say why in their row and in the log's note, beside a device that is written.
TEST(CliEach, SaysWhyAPortHadNoDevice) {
  Simulator busy;
  Simulator good;
  ASSERT_TRUE(busy.started() && good.started());
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_CLOEXEC keeps the
  // descriptor out of the programs started below; a flock belongs to the open file, so an
  // inherited copy would hold the lock even after close(holder).
  const int holder = open(busy.pty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // LOCK_NB makes the test fail at once, instead of hanging, if the lock is already taken.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string file = TempPath("plain-file");
  // The unnamed stream is destroyed at the end of this statement, so the file is written and
  // closed before the program sees it.
  std::ofstream(file) << "not a port\n";
  const std::string log = TempPath("reasons.jsonl");

  const CliResult r =
      RunProgram({kCli, "--each", "--log", log, busy.pty(), "/dev/null", file, good.pty()});
  // The lock has to last for the whole run, so it is released only after the program has ended.
  close(holder);

  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_EQ(JsonField(good.Stop(), "ack_received"), "true");
  // Nothing may reach a device whose port another program holds.
  EXPECT_EQ(JsonField(busy.Stop(), "lines_received"), "0");
  const std::vector<nlohmann::json> lines = LogLines(log);
  const struct {
    std::string port;
    std::string reason;
  } cases[] = {{busy.pty(), "in use by another program"},
               {"/dev/null", "not a serial port"},
               {file, "not a serial port"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(std::regex_search(SummaryRow(r.out, c.port),
                                  std::regex(" - +no device: " + c.reason + " +0/")))
        << c.port << "\n"
        << Describe(r);
    // These runs found no device and so have a null port, which is why they are looked up by
    // candidate, while the written device below is looked up by port.
    const nlohmann::json line = LineOfCandidate(lines, c.port);
    EXPECT_EQ(line.value("result", ""), "no-device") << line;
    EXPECT_EQ(line.value("note", ""), c.reason) << line;
  }
  EXPECT_EQ(LineOf(lines, good.pty()).value("result", ""), "ok");
}

TEST(CliCandidates, MoreThanFourAreTriedFourAtATime) {
  Simulator device;
  ASSERT_TRUE(device.started());
  std::vector<std::string> argv = {kCli, "--log", TempPath("candidates.jsonl")};
  // The five absent ports take argv[3] to argv[7] and the device argv[8], so port 5 of 6 is
  // argv[7] and the device is port 6, outside the first four.
  for (int i = 0; i < 5; ++i) argv.push_back(TempPath("absent-" + std::to_string(i)));
  argv.push_back(device.pty());

  const CliResult r = RunProgram(argv);

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(Has(r.out, "trying port 5 of 6: " + argv[7])) << Describe(r);
  EXPECT_TRUE(Has(r.out, "device found on port 6: " + device.pty())) << Describe(r);
  EXPECT_EQ(JsonField(device.Stop(), "good_lines"), std::to_string(kFirmwareRecords));
  const std::vector<nlohmann::json> lines = LogLines(argv[2]);
  // Trying the ports in groups is still one run: one log line, with all six candidates in it.
  ASSERT_EQ(lines.size(), 1u);
  ExpectLogFields(lines[0]);
  EXPECT_EQ(lines[0].value("port", ""), device.pty());
  EXPECT_EQ(lines[0]["candidates"].size(), 6u);
}

TEST(CliCandidates, NoDeviceAmongMoreThanFourIsOneLogLine) {
  std::vector<std::string> argv = {kCli, "--log", TempPath("none.jsonl")};
  for (int i = 0; i < 6; ++i) argv.push_back(TempPath("absent-" + std::to_string(i)));

  const CliResult r = RunProgram(argv);

  ASSERT_EQ(r.exitCode, 1) << Describe(r);
  // The last port being tried shows that the search went on past the first four before it gave up.
  EXPECT_TRUE(Has(r.out, "trying port 6 of 6: " + argv.back())) << Describe(r);
  EXPECT_TRUE(Has(r.out, "No download target was found on the ports given."));
  const std::vector<nlohmann::json> lines = LogLines(argv[2]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("result", ""), "no-device");
  EXPECT_TRUE(lines[0]["port"].is_null());
  EXPECT_TRUE(lines[0]["seconds"]["detection"].is_null()) << lines[0];
  EXPECT_TRUE(lines[0]["seconds"]["transfer"].is_null()) << lines[0];
}

TEST(CliRun, EarlyEndOfTheRecordsIsSaidAndLogged) {
  Simulator device({"--data-end-after", "200"});
  ASSERT_TRUE(device.started());
  const std::string log = TempPath("early.jsonl");

  const CliResult r = RunProgram({kCli, "--log", log, device.pty()});
  const std::string report = device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  // The device may take more than the 200 records before the sender stops, so the exact number
  // comes from its report. The message and the log must both name that number, not 200.
  const int received = std::stoi(JsonField(report, "lines_received"));
  ASSERT_GE(received, 200) << report;
  ASSERT_LT(received, kFirmwareRecords);
  EXPECT_TRUE(Has(r.out, "The device ended the records early: " + std::to_string(received) +
                             " of " + std::to_string(kFirmwareRecords) + " records were sent."))
      << Describe(r);
  const std::vector<nlohmann::json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 1u);
  // An end of the records asked for by the device counts as success: exit code 0 and result ok,
  // with the smaller count in records_sent.
  EXPECT_EQ(lines[0].value("result", ""), "ok");
  EXPECT_EQ(lines[0].value("records_sent", 0), received);
}

// One environment and the language expected from it. The name becomes the end of the test's name,
// where GoogleTest accepts only letters, digits and underscores.
struct LanguageCase {
  const char* name;
  Locale locale;
  bool japanese;
};

class CliLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(CliLanguage, SpeaksTheLocalesLanguageOnly) {
  const LanguageCase& c = GetParam();
  Simulator device;
  ASSERT_TRUE(device.started());

  const CliResult r = RunProgram({kCli, device.pty()}, 90, c.locale);

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  // Comparing with the flag checks both ways: the Japanese text must be there in the Japanese case
  // and must be absent in the others. The English text below is checked with the flag reversed.
  EXPECT_EQ(Has(r.out,
                "ダウンロード終了しました\n"
                "一度電源を切り10秒以上間をとってから再度電源を投入してください\n"),
            c.japanese)
      << Describe(r);
  EXPECT_EQ(Has(r.out, "100%完了"), c.japanese);
  EXPECT_EQ(Has(r.out,
                "The download has finished.\n"
                "Switch the device off, wait 10 seconds or more, then switch it on again.\n"),
            !c.japanese);
  if (!c.japanese) {
    // Outside Japanese the output must be pure ASCII. Bytes of other UTF-8 characters are 0x80 or
    // more and negative as signed char: 0xE3, the first byte of ダ, is -29. The cast is needed
    // because plain char is unsigned on some platforms.
    for (const char byte : r.out) ASSERT_GE(static_cast<signed char>(byte), 0) << Describe(r);
  }
}

// The last case sets both variables: LC_ALL goes before LANG, so C wins and the texts are English.
// With no variables set, English is expected as well.
INSTANTIATE_TEST_SUITE_P(
    Locales, CliLanguage,
    ::testing::Values(LanguageCase{"None", {}, false},
                      LanguageCase{"Japanese", {"LANG=ja_JP.UTF-8"}, true},
                      LanguageCase{"CBeforeJapanese", {"LC_ALL=C", "LANG=ja_JP.UTF-8"}, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cli_test
