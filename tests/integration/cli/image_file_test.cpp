// q57tm3dl-cli --image: another S-record file reaches the simulator line for line, a bad file or
// version is refused with exit code 2 before the port is opened, and a signal ends a wait for the
// file at once. "Not opened" is watched with inotify on a pseudo-terminal of the test's own that
// nobody else uses.
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/cli/cli_harness.h"
#include "tests/integration/cli/cli_programs.h"

namespace cli_test {
namespace {

std::string WriteFile(const std::string& stem, const std::string& content) {
  const std::string path = TempPath(stem);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A pseudo-terminal whose slave side nobody holds open; any open of it by another process shows
// up as an inotify event.
class WatchedPort {
 public:
  WatchedPort() {
    int slave = -1;
    char name[128] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    path_ = name;
    close(slave);
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || inotify_add_watch(watch_, name, IN_OPEN | IN_ACCESS | IN_MODIFY) < 0) {
      path_.clear();
    }
  }
  ~WatchedPort() {
    if (watch_ >= 0) close(watch_);
    if (master_ >= 0) close(master_);
  }
  WatchedPort(const WatchedPort&) = delete;
  WatchedPort& operator=(const WatchedPort&) = delete;

  const std::string& path() const { return path_; }
  bool Touched() const {
    char events[4096];
    return read(watch_, events, sizeof events) > 0;
  }

 private:
  int master_ = -1;
  int watch_ = -1;
  std::string path_;
};

// A second image made with srec_cat (not the stand-in's generator): other addresses, another
// header, S1 records, an S5 count record and an S9 start address, CR LF line ends.
std::string MakeSecondImage() {
  const std::string path = TempPath("second.srec");
  Shell(
      "srec_cat -generate 0x2000 0x2600 -repeat-string 'second image ' "
      "-execution-start-address 0x2000 -o '" +
      path + "' -CRLF 2>&1");
  return path;
}

TEST(CliImageFile, WritesTheFileLineForLine) {
  const std::string image = MakeSecondImage();
  const std::string fileHash = Shell("sha256sum '" + image + "' | cut -c1-64");
  ASSERT_EQ(fileHash.size(), 65u) << "srec_cat (package srecord) is needed for this test";
  const int lines = std::stoi(Shell("grep -c '^S' '" + image + "'"));
  ASSERT_NE(fileHash,
            Shell(std::string("sha256sum '") + Q57_FIRMWARE_SREC_FILE + "' | cut -c1-64"));

  Simulator device;
  ASSERT_TRUE(device.started()) << device.log();
  const CliResult r = RunProgram({kCli, "--image", image, "--image-version", "2.05", device.pty()});
  const std::string report = device.Stop();

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(JsonField(report, "good_lines"), std::to_string(lines)) << report;
  EXPECT_EQ(JsonField(report, "bad_line_count"), "0");
  EXPECT_EQ(JsonField(report, "records_sha256") + "\n", fileHash);
  // The memory image the device built holds the file's data (one run from 0x2000, no gaps):
  // made again and compared with srec_cat and srec_cmp.
  EXPECT_EQ(JsonField(report, "lowest"), "8192");
  const std::string flat = TempPath("second.bin");
  Shell("srec_cat '" + image + "' -offset -0x2000 -o '" + flat + "' -binary");
  EXPECT_EQ(JsonField(report, "flat_sha256") + "\n",
            Shell("sha256sum '" + flat + "' | cut -c1-64"));
  EXPECT_EQ(Shell("srec_cmp '" + image + "' -offset -0x2000 '" + flat +
                  "' -binary >/dev/null 2>&1 && echo same"),
            "same\n");
}

// The device receives upper-case digits and CR LF whatever the file holds: the same lines as from
// the CR LF original.
TEST(CliImageFile, LowerCaseAndLineFeedsSendTheSameLines) {
  const std::string image = MakeSecondImage();
  const std::string fileHash = Shell("sha256sum '" + image + "' | cut -c1-64");
  const std::string relaxed = TempPath("second-lf.srec");
  Shell("tr -d '\\r' < '" + image + "' | tr A-F a-f | sed 's/^s/S/' > '" + relaxed + "'");
  ASSERT_NE(Shell("sha256sum '" + relaxed + "' | cut -c1-64"), fileHash);

  Simulator device;
  ASSERT_TRUE(device.started()) << device.log();
  const CliResult r = RunProgram({kCli, "--image", relaxed, device.pty()});
  const std::string report = device.Stop();
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(JsonField(report, "records_sha256") + "\n", fileHash);
}

TEST(CliImageFile, PromptAndHelpNameTheFilesFacts) {
  const std::string image = WriteFile("three.srec",
                                      "S00600004844521B\r\nS10610001B53017A\r\n"
                                      "S9030000FC\r\n");
  WatchedPort port;
  ASSERT_FALSE(port.path().empty());

  // The prompt is the string table's (Japanese locale), its version filled in.
  CliResult r = RunProgram(
      {kCli, "--ask", "--image", image, "--image-version", "12.05", port.path()}, 90, kJapanese);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(Has(r.out, image + " (版数 12.05、3 レコード)")) << Describe(r);
  EXPECT_TRUE(Has(r.out, "( 12.05 )")) << Describe(r);

  r = RunProgram({kCli, "--ask", "--image", image, port.path()}, 90, kJapanese);
  EXPECT_TRUE(Has(r.out, image + " (版数 unknown、3 レコード)")) << Describe(r);
  EXPECT_TRUE(Has(r.out, "( unknown )")) << Describe(r);

  r = RunProgram({kCli, "--help", "--image", image});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(Has(r.out, image + " (version unknown, 3 records)")) << Describe(r);
  EXPECT_FALSE(port.Touched()) << "a declined prompt opens no port";
}

struct RefusedCase {
  const char* name;
  std::string content;  // the file
  std::vector<std::string> options;
  std::string error;  // on stderr; "@" stands for the file's path
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class CliImageRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CliImageRefused, EndsWithExitTwoBeforeThePortIsOpened) {
  const RefusedCase& c = GetParam();
  const std::string image = WriteFile(std::string(c.name) + ".srec", c.content);
  WatchedPort port;
  ASSERT_FALSE(port.path().empty());

  std::vector<std::string> argv = {kCli, "--image", image};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(port.path());
  const CliResult r = RunProgram(argv, 20);

  std::string error = c.error;
  if (error[0] == '@') error.replace(0, 1, image);
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_TRUE(Has(r.err, error)) << Describe(r);
  EXPECT_EQ(r.out, "") << Describe(r);
  EXPECT_FALSE(port.Touched()) << "the port was opened";
}

const std::string kHeader = "S00600004844521B\r\n";
const std::string kData = "S1061000010203E3\r\n";

// An S3 record of 119 data bytes: 128 bytes in the image, one more than the reader takes.
std::string LongRecord() {
  std::vector<unsigned> body = {124, 0, 0, 0x10, 0};
  body.insert(body.end(), 119, 0x41);
  unsigned sum = 0;
  for (unsigned b : body) sum += b;
  body.push_back(~sum & 0xFFu);
  std::string line = "S3";
  char hex[3];
  for (unsigned b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliImageRefused,
    ::testing::Values(
        RefusedCase{"NotSrec", kHeader + "hello\r\n", {}, "@:2: not an S-record line"},
        RefusedCase{"UnknownType", "S4030000FC\r\n", {}, "@:1: unknown record type '4'"},
        RefusedCase{"NonHex", "S9030000FG\r\n", {}, "@:1: non-hex digit 'G' at column 10"},
        RefusedCase{"OddDigits", kHeader + "S9030000F\r\n", {}, "@:2: odd number of hex digits"},
        RefusedCase{"NoCount", "S9\r\n", {}, "@:1: record has no count"},
        RefusedCase{"CountDisagrees", "S9040000FB\r\n", {}, "@:1: count 4 disagrees"},
        RefusedCase{"CountTooSmall", "S90200FD\r\n", {}, "@:1: count 2 is too small"},
        RefusedCase{"Checksum", kHeader + "\r\nS9030000FD\r\n", {}, "@:3: bad checksum FD"},
        RefusedCase{"FramedTooLong",
                    LongRecord() + "\r\n",
                    {},
                    "@:1: record takes 128 bytes in the image; the limit is 127"},
        RefusedCase{"Empty", "", {}, "@:1: no S-records in the file"},
        // The order of the records, as the device takes them. A record after S9 once passed here
        // and failed at the device with 009.
        RefusedCase{"RecordAfterTermination",
                    kHeader + kData + "S9030000FC\r\n" + kData,
                    {},
                    "@:4: S1 record after the termination record on line 3; nothing may follow it"},
        RefusedCase{"TwoTerminations",
                    kData + "S9030000FC\r\nS9030000FC\r\n",
                    {},
                    "@:3: second termination record (S9); the file already ended on line 2"},
        RefusedCase{"CountMismatch",
                    kData + kData + "S5030001FB\r\nS9030000FC\r\n",
                    {},
                    "@:3: S5 count record holds 1, but 2 data records come before it"},
        RefusedCase{"DataInTermination",
                    kData + "S9040000AA51\r\n",
                    {},
                    "@:2: S9 record carries 1 data byte; count and termination records carry none"},
        RefusedCase{"NoTermination",
                    kHeader + kData + "\r\n",
                    {},
                    "@:2: no termination record (S7, S8 or S9): the file ends after this record, "
                    "and the device needs one as the last record; srec_cat leaves it out unless "
                    "given an execution start address, so add one: srec_cat IN -o OUT "
                    "-execution-start-address=0x..."},
        RefusedCase{"BadVersion",
                    "S9030000FC\r\n",
                    {"--image-version", "1.1"},
                    "bad --image-version '1.1'"},
        RefusedCase{"VersionNotDigits",
                    "S9030000FC\r\n",
                    {"--image-version", "a.bc"},
                    "bad --image-version"},
        RefusedCase{"VersionTooLarge",
                    "S9030000FC\r\n",
                    {"--image-version", "21474836.48"},
                    "bad --image-version"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CliImageFile, MissingAndOversizedFilesAreRefusedBeforeThePortIsOpened) {
  WatchedPort port;
  ASSERT_FALSE(port.path().empty());
  for (const char* option : {"--image", "--image-version"}) {
    const CliResult r = RunProgram({kCli, option, "", port.path()});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(Has(r.err, std::string("'") + option + "' needs a value")) << Describe(r);
  }
  const std::string missing = TempPath("missing.srec");
  CliResult r = RunProgram({kCli, "--image", missing, port.path()});
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_TRUE(Has(r.err, missing + ":0: cannot open the file")) << Describe(r);

  // One byte over 64 MiB (sparse): the size alone refuses it, whatever it holds.
  const std::string large = TempPath("large.srec");
  {
    std::FILE* f = std::fopen(large.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), (64 << 20) + 1), 0);
    std::fclose(f);
  }
  r = RunProgram({kCli, "--image", large, port.path()});
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_TRUE(Has(r.err, large + ":0: the file holds more than 64 MiB")) << Describe(r);
  EXPECT_FALSE(port.Touched()) << "the port was opened";
  std::remove(large.c_str());
}

// A FIFO given as the image is read once, when someone writes it; until then the program says what
// it waits for instead of hanging silently.
TEST(CliImageFile, AFifoIsReadWhenItsWriterComes) {
  const std::string image = MakeSecondImage();
  const std::string fileHash = Shell("sha256sum '" + image + "' | cut -c1-64");
  ASSERT_EQ(fileHash.size(), 65u) << "srec_cat (package srecord) is needed for this test";
  const std::string fifo = TempPath("image.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Simulator device;
  ASSERT_TRUE(device.started()) << device.log();

  Program cli({kCli, "--image", fifo, device.pty()}, false);
  EXPECT_TRUE(cli.WaitForError("waiting for someone to write to the FIFO " + fifo, 5));
  {
    std::ofstream writer(fifo, std::ios::binary);
    writer << std::ifstream(image, std::ios::binary).rdbuf();
  }
  const CliResult r = cli.Finish(60);
  unlink(fifo.c_str());

  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(JsonField(device.Stop(), "records_sha256") + "\n", fileHash);
}

// Waits until the process sleeps (state S in /proc/PID/stat): it has come to a wait.
bool Sleeps(pid_t pid, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S') return true;
    usleep(10000);
  }
  return false;
}

struct WaitingImageCase {
  const char* name;
  bool terminal;  // a terminal as stdin, given as /dev/stdin; else a FIFO nobody writes
  int signalNumber;
};

void PrintTo(const WaitingImageCase& c, std::ostream* os) {
  *os << c.name;
}

class CliImageWaiting : public ::testing::TestWithParam<WaitingImageCase> {};

// An image that nobody writes (a terminal nobody types into, a FIFO without a writer) is waited
// for; a signal ends that wait at once, with the usual interrupted exit code and no port opened.
TEST_P(CliImageWaiting, ASignalEndsTheWaitAtOnce) {
  const WaitingImageCase& c = GetParam();
  WatchedPort port;
  ASSERT_FALSE(port.path().empty());
  int master = -1;
  int slave = -1;
  std::string image;
  BeforeStart asStdin;
  if (c.terminal) {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    image = "/dev/stdin";
    asStdin = [slave] { dup2(slave, STDIN_FILENO); };
  } else {
    image = TempPath("unwritten.fifo");
    ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);
  }

  Program cli({kCli, "--image", image, port.path()}, false, {}, {}, asStdin);
  ASSERT_TRUE(Sleeps(cli.pid(), 10)) << "it never came to wait for the image";
  usleep(100000);
  cli.Signal(c.signalNumber);
  const CliResult r = cli.Finish(10);
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
  if (!c.terminal) unlink(image.c_str());

  EXPECT_EQ(r.exitCode, 128 + c.signalNumber) << Describe(r);
  EXPECT_TRUE(Has(r.out, "before the download started: no port was opened")) << Describe(r);
  EXPECT_FALSE(port.Touched()) << "the port was opened";
}

INSTANTIATE_TEST_SUITE_P(Sources, CliImageWaiting,
                         ::testing::Values(WaitingImageCase{"TerminalSigterm", true, SIGTERM},
                                           WaitingImageCase{"TerminalSigint", true, SIGINT},
                                           WaitingImageCase{"FifoSigterm", false, SIGTERM}),
                         [](const auto& test) { return std::string(test.param.name); });

// A file without a termination record is what srec_cat makes unless it is given an execution
// start address; the refusal says how to add one, and the command it gives makes a file that is
// taken.
TEST(CliImageFile, TheWayToAddATerminationRecordThatTheRefusalGivesWorks) {
  const std::string made = TempPath("no-start-address.srec");
  Shell("srec_cat -generate 0x1000 0x1040 -repeat-string 'no end ' -o '" + made + "' 2>&1");
  ASSERT_TRUE(Has(ReadFile(made), "S1")) << "srec_cat (package srecord) is needed for this test";
  CliResult r = RunProgram({kCli, "--image", made, "--help"}, 20);
  ASSERT_EQ(r.exitCode, 2) << Describe(r);
  const std::string advice = "srec_cat IN -o OUT -execution-start-address=0x...";
  ASSERT_TRUE(Has(r.err, "no termination record")) << Describe(r);
  ASSERT_TRUE(Has(r.err, advice)) << Describe(r);

  const std::string fixed = TempPath("with-start-address.srec");
  std::string command = advice;
  command.replace(command.find("IN"), 2, "'" + made + "'");
  command.replace(command.find("OUT"), 3, "'" + fixed + "'");
  command.replace(command.find("0x..."), 5, "0x1000");
  Shell(command + " 2>&1");
  r = RunProgram({kCli, "--image", fixed, "--help"}, 20);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_TRUE(Has(r.out, fixed + " (version unknown, ")) << Describe(r);
}

// The watch itself: a run that does go to the port is seen.
TEST(CliImageFile, WatchedPortSeesARunThatOpensIt) {
  const std::string image = WriteFile("good.srec", "S9030000FC\r\n");
  WatchedPort port;
  ASSERT_FALSE(port.path().empty());
  const CliResult r = RunProgram({kCli, "--image", image, port.path()}, 30);
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_TRUE(port.Touched());
}

}  // namespace
}  // namespace cli_test
