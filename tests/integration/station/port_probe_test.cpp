// The station's probe of an idle port on a pseudo-terminal. Its dialogue is the run's: each
// scripted device is met by the probe and by the run's own detection (the real core, the POSIX
// driver, a recording view), and both must send the same commands and reach the same verdict.
// Then why a probe could not start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/station/port_probe.h"
#include "run/run.h"
#include "serial/com_port.h"
#include "serial/line_posix.h"
#include "tests/integration/serial/pty_peer.h"
#include "tests/support/fake_view.h"

namespace {

using cli::station::Clock;
using cli::station::PortProbe;
using cli::station::ProbeKind;
using namespace std::chrono_literals;

struct Verdict {
  bool identified = false;
  std::string ident;
  std::string info;
  std::string commands;  // everything the device received
};

// A device that answers each command with the reply scripted for it, and nothing else.
struct Script {
  const char* name;
  std::vector<std::pair<std::string, std::string>> replies;
  bool identified;
  std::string commands;
};

std::string Query(const std::string& command, const std::string& info) {
  return command + "\r\r\n" + info + "\r\n\r\nOK\r\n";
}
std::string Refused(const std::string& command) {
  return command + "\r\r\nERROR\r\n";
}
const std::string kResetOk = "atz1\r\r\nOK\r\n";
const std::string kName = "Q-VARD Q-57TM3";
const std::string kInfo = "Q57TM3 FW 1.00 SN 57000123";

void Teach(PtyPeer& peer, const Script& script) {
  for (const auto& [command, reply] : script.replies) peer.Answer(command + "\r", reply);
}

Verdict ProbeDevice(const Script& script) {
  PtyPeer peer;
  EXPECT_TRUE(peer.ok());
  Teach(peer, script);
  PortProbe probe;
  Verdict verdict;
  if (!probe.Start(peer.path(), ProbeKind::kIdentify, Clock::now())) {
    ADD_FAILURE() << script.name << ": the probe did not start: " << probe.StartError();
    return verdict;
  }
  const auto end = Clock::now() + 10s;
  bool ended = false;
  while (!ended && Clock::now() < end) {
    pollfd wait{probe.Descriptor(), POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(probe.Deadline() - Clock::now());
    poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    ended = probe.Advance(Clock::now());
  }
  EXPECT_TRUE(ended) << script.name;
  verdict.identified = probe.Result().answer.identified;
  verdict.ident = probe.Result().ident;
  verdict.info = probe.Result().info;
  verdict.commands = peer.Received();
  return verdict;
}

// The run's detection with the device on COM1 and nothing on COM2..COM4.
Verdict RunDetection(const Script& script) {
  PtyPeer peer;
  EXPECT_TRUE(peer.ok());
  Teach(peer, script);
  fake_view::Reset();
  LineClearPortMap();
  EXPECT_TRUE(LineMapPort("COM1", peer.path().c_str()));
  static int dialogue;
  ViewHandle dialog = &dialogue;
  RunOnInitDialog(dialog);
  while (gRunState.phase == PHASE_DETECT && fake_view::TakeStep()) RunOnStep(dialog);
  Verdict verdict;
  verdict.identified = gRunState.phase == PHASE_TRANSFER;
  if (verdict.identified) {
    verdict.ident = gRunState.identAnswer;
    verdict.info = gRunState.infoAnswer;
  }
  CloseComPort();
  LineClearPortMap();
  verdict.commands = peer.Received();
  return verdict;
}

TEST(PortProbeDialogue, TheProbeAndTheRunAskAndJudgeAlike) {
  const std::string longInfo(160, 'L');
  const Script scripts[] = {
      {"the Q-57TM3",
       {{"atz1", kResetOk}, {"ati4", Query("ati4", kName)}, {"ati3", Query("ati3", kInfo)}},
       true,
       "atz1\rati4\rati3\r"},
      {"only the short name",
       {{"atz1", kResetOk},
        {"ati4", Refused("ati4")},
        {"ati2", Query("ati2", "Q-VARD")},
        {"ati3", Query("ati3", kInfo)}},
       true,
       "atz1\rati4\rati2\rati3\r"},
      {"the full name with a trailing blank",
       {{"atz1", kResetOk},
        {"ati4", Query("ati4", kName + " ")},
        {"ati2", Query("ati2", "Q-VARD")},
        {"ati3", Query("ati3", kInfo)}},
       true,
       "atz1\rati4\rati2\rati3\r"},
      {"names in another letter case",
       {{"atz1", kResetOk},
        {"ati4", Query("ati4", "Q-VARD q-57tm3")},
        {"ati2", Query("ati2", "q-vard")}},
       false,
       "atz1\rati4\rati2\r"},
      {"ati3 without an information line",
       {{"atz1", kResetOk}, {"ati4", Query("ati4", kName)}, {"ati3", "ati3\r\r\nOK\r\n"}},
       false,
       "atz1\rati4\rati3\r"},
      {"the reset refused", {{"atz1", Refused("atz1")}}, false, "atz1\r"},
      {"OK followed by a CR and more text",
       {{"atz1", "atz1\r\r\nOK\rmore\r\n"},
        {"ati4", Query("ati4", kName)},
        {"ati3", Query("ati3", kInfo)}},
       true,
       "atz1\rati4\rati3\r"},
      {"no echo: a leading blank line takes its place",
       {{"atz1", "\r\nOK\r\n"},
        {"ati4", "\r\n" + kName + "\r\n\r\nOK\r\n"},
        {"ati3", "\r\n" + kInfo + "\r\nOK\r\n"}},
       true,
       "atz1\rati4\rati3\r"},
      {"an information line longer than a line read",
       {{"atz1", kResetOk}, {"ati4", Query("ati4", kName)}, {"ati3", Query("ati3", longInfo)}},
       true,
       "atz1\rati4\rati3\r"},
  };
  for (const Script& script : scripts) {
    const Verdict probe = ProbeDevice(script);
    const Verdict run = RunDetection(script);
    EXPECT_EQ(probe.identified, script.identified) << script.name;
    EXPECT_EQ(probe.commands, script.commands) << script.name;
    EXPECT_EQ(run.identified, probe.identified) << script.name;
    EXPECT_EQ(run.commands, probe.commands) << script.name;
    if (run.identified && probe.identified) {
      EXPECT_EQ(run.ident, probe.ident) << script.name;
      EXPECT_EQ(run.info, probe.info) << script.name;
    }
  }
}

// A pseudo-terminal whose slave nobody has open.
class IdlePty {
 public:
  IdlePty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~IdlePty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

int StartError(const std::string& path) {
  PortProbe probe;
  if (probe.Start(path, ProbeKind::kPresence, Clock::now())) return 0;
  return probe.StartError();
}

// StartError of a probe started in a child process as the unprivileged user "nobody"; -1 when
// the child could not become that user.
int StartErrorAsNobody(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    _exit(StartError(path));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST(PortProbeStart, SaysWhyAPortCouldNotBeOpened) {
  IdlePty pty;
  ASSERT_FALSE(pty.path().empty());
  char folder[] = "/tmp/q57-probe-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string tty = std::string(folder) + "/tty";

  EXPECT_EQ(StartError(pty.path()), 0);
  EXPECT_EQ(StartError(std::string(folder) + "/gone"), ENOENT);
  EXPECT_EQ(StartError("/dev/null"), ENOTTY);
  EXPECT_EQ(StartError(folder), ENOTTY);
  // Our own terminal is refused by its numbers: opening it would fail otherwise (ENXIO without
  // one) or, worse, succeed.
  if (mknod(tty.c_str(), S_IFCHR | 0600, makedev(5, 0)) == 0) {
    EXPECT_EQ(StartError(tty), ENOTTY);
  }
  std::filesystem::remove_all(folder);

  // Another of our programs has it: its lock.
  const int holder = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(StartError(pty.path()), EBUSY) << "held under flock";
  flock(holder, LOCK_UN);
  EXPECT_EQ(StartError(pty.path()), 0);

  // Another program has it in exclusive mode, which turns away everyone but root.
  ASSERT_EQ(chmod(pty.path().c_str(), 0666), 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  const int exclusive = StartErrorAsNobody(pty.path());
  if (exclusive == -1) GTEST_SKIP() << "cannot become nobody to meet TIOCEXCL";
  EXPECT_EQ(exclusive, EBUSY) << "held under TIOCEXCL";
  ioctl(holder, TIOCNXCL);
  close(holder);
  EXPECT_EQ(StartErrorAsNobody(pty.path()), 0);

  // May not open it.
  ASSERT_EQ(chmod(pty.path().c_str(), 0), 0);
  EXPECT_EQ(StartErrorAsNobody(pty.path()), EACCES);
}

}  // namespace
