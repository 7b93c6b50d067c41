/*
 * Starts the programs a test needs as child processes and gathers their output, exit code and run
 * time. A Program forks in its constructor; after that its waiting methods and Finish() loop over
 * Running(), which reaps the child, and Pump(), which moves new output into out_, until a match,
 * the end or a deadline. Output and error files come from TempPath(), in one folder per test
 * process. The remaining helpers pick values out of the simulator's JSON report and the printed
 * summary table.
 */
#include "tests/integration/cli/cli_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cli_test {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer to the strings in args, which must outlive the result and stay unchanged;
// execv needs the closing null.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// A steady clock, so a change of the system time cannot stretch or cut a deadline.
double Seconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Changes the calling process's own environment, so Program calls it in the child, after the fork.
void SetLocale(const Locale& locale) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG", "LANGUAGE"}) {
    unsetenv(name);
  }
  for (const std::string& entry : locale) {
    // Splits at the first '=', so a value may itself contain one; each entry needs a '='.
    const std::size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

}  // namespace

TimeOutScale::TimeOutScale() {
  // The children inherit it: the programs' clocks read Q57_TEST_CLOCK_SCALE (serial/clock_posix.h).
  const char* scale = std::getenv("Q57_TEST_TIMEOUT_SCALE");
  // With set_ left false, the destructor does not remove a variable this object never set.
  if (scale == nullptr || *scale == '\0') return;
  setenv("Q57_TEST_CLOCK_SCALE", scale, 1);
  set_ = true;
}

TimeOutScale::~TimeOutScale() {
  if (set_) unsetenv("Q57_TEST_CLOCK_SCALE");
}

namespace {

// A folder of this test process's own. Names keyed by the process id alone met the files of an
// earlier process with the same id that had been killed before it cleaned up (a stale link in a
// sockets folder, a stale station's events in a stdout file). Anyone may write in it, as in /tmp:
// some tests run the station as another user.
const std::string& ProcessFolder() {
  static const std::string folder = [] {
    std::string pattern = ::testing::TempDir() + "q57cli-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no folder of its own in " << ::testing::TempDir();
      return ::testing::TempDir() + "q57cli-" + std::to_string(getpid());
    }
    // mkdtemp creates the folder with mode 0700. The sticky bit keeps other users from deleting
    // files that are not theirs.
    chmod(pattern.c_str(), 01777);
    return pattern;
  }();
  return folder;
}

}  // namespace

std::string TempPath(const std::string& stem) {
  // The counter keeps paths with the same stem apart, such as "0-out.txt" and "2-out.txt".
  static std::atomic<int> counter{0};
  return ProcessFolder() + "/" + std::to_string(counter++) + "-" + stem;
}

// A file that cannot be opened reads as empty, so callers may poll for one the child has not
// created yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Simulator::Simulator(const std::vector<std::string>& options) : sim_(options) {}

// Only the first call stops the simulator; later ones, the destructor's included, return the saved
// report.
std::string Simulator::Stop() {
  if (!stopped_) {
    stopped_ = true;
    sim_.Stop();
    report_ = ReadFile(sim_.ReportPath());
  }
  return report_;
}

bool Simulator::WaitForLog(const std::string& text, double seconds) {
  const double deadline = Seconds() + seconds;
  while (log().find(text) == std::string::npos) {
    if (Seconds() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Simulator::~Simulator() {
  Stop();
}

Program::Program(const std::vector<std::string>& argv, bool onTerminal, const Locale& locale,
                 TerminalSize size, const BeforeStart& beforeStart) {
  outPath_ = TempPath("out.txt");
  errPath_ = TempPath("err.txt");
  int slave = -1;
  winsize window{};
  window.ws_col = size.columns;
  window.ws_row = size.rows;
  if (onTerminal && openpty(&master_, &slave, nullptr, nullptr, &window) != 0) {
    // No child exists here and pid_ stays -1, which kill() would take as every process it may
    // signal. ended_ keeps the other methods from using it.
    ended_ = true;
    return;
  }
  started_ = Seconds();
  pid_ = fork();
  if (pid_ == 0) {
    if (onTerminal) close(master_);
    const int out = onTerminal ? slave : open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    SetLocale(locale);
    if (beforeStart) beforeStart();
    // execv returns only on failure. _exit then leaves without running the test process's exit
    // handlers or flushing its copied stdio buffers.
    execv(argv[0].c_str(), Argv(argv).data());
    _exit(127);
  }
  // While the parent held this end open, the master would never report that the program had closed
  // its own.
  if (slave >= 0) close(slave);
  if (pid_ < 0) ended_ = true;
}

Program::~Program() {
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

// Reaps the child at most once, since its process id may be reused afterwards. Death by a signal
// gives exit code -1.
bool Program::Running() {
  if (ended_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  ended_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

// Takes what the program has written so far; on a terminal waits up to waitMs for more.
void Program::Pump(int waitMs) {
  if (master_ < 0) {
    // The file is read whole each time and replaces out_, while terminal output can be read only
    // once and is appended.
    out_ = ReadFile(outPath_);
    if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return;
  }
  pollfd p{master_, POLLIN, 0};
  while (poll(&p, 1, waitMs) > 0) {
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {  // EIO once the program has closed its end
      // poll() returns at once on a closed terminal, so without this pause the callers' loops
      // would spin.
      if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      return;
    }
    out_.append(buffer, static_cast<std::size_t>(n));
    // Only the first chunk is waited for; the rest is taken as far as it is already there.
    waitMs = 0;
  }
}

bool Program::WaitForOutput(const std::string& text, double timeoutSeconds, int count) {
  const double deadline = Seconds() + timeoutSeconds;
  for (;;) {
    // Checked before Pump(), so the output of a program that has just ended is still read and
    // searched before giving up.
    const bool running = Running();
    Pump(running ? 5 : 0);
    int found = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa".
    for (std::size_t at = out_.find(text); at != std::string::npos && found < count;
         at = out_.find(text, at + text.size())) {
      ++found;
    }
    if (found >= count) return true;
    if (!running || Seconds() > deadline) return false;
  }
}

bool Program::WaitForError(const std::string& text, double timeoutSeconds) {
  const double deadline = Seconds() + timeoutSeconds;
  for (;;) {
    const bool running = Running();
    Pump(running ? 5 : 0);
    if (ReadFile(errPath_).find(text) != std::string::npos) return true;
    if (!running || Seconds() > deadline) return false;
  }
}

void Program::Signal(int signalNumber) {
  // Taken before the signal is sent, so secondsAfterSignal covers the program's whole reaction.
  signalled_ = Seconds();
  if (!ended_) kill(pid_, signalNumber);
}

void Program::Resize(TerminalSize size) {
  winsize window{};
  window.ws_col = size.columns;
  window.ws_row = size.rows;
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &window);
  // The terminal is not the program's controlling one, so the kernel does not signal it.
  if (!ended_) kill(pid_, SIGWINCH);
}

const std::string& Program::OutputSoFar(int waitMs) {
  if (Running()) Pump(waitMs);
  return out_;
}

CliResult Program::Finish(double timeoutSeconds) {
  const double deadline = Seconds() + timeoutSeconds;
  while (Running()) {
    // Drain the terminal while the program runs, so it never blocks on a full buffer.
    Pump(5);
    if (Seconds() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Ends the loop, as the child is already reaped.
      ended_ = true;
      exitCode_ = -1;
    }
  }
  // Picks up what was written between the last Pump() and the end.
  Pump(0);
  CliResult result;
  result.exitCode = exitCode_;
  result.out = out_;
  result.err = ReadFile(errPath_);
  result.seconds = Seconds() - started_;
  if (signalled_ >= 0) result.secondsAfterSignal = Seconds() - signalled_;
  return result;
}

CliResult RunProgram(const std::vector<std::string>& argv, double timeoutSeconds,
                     const Locale& locale, const BeforeStart& beforeStart) {
  return Program(argv, false, locale, {}, beforeStart).Finish(timeoutSeconds);
}

CliResult RunProgramOnTerminal(const std::vector<std::string>& argv, double timeoutSeconds,
                               const Locale& locale) {
  return Program(argv, true, locale).Finish(timeoutSeconds);
}

namespace {

// Depth first, an object's own key before nested ones; the result points into value.
const nlohmann::json* FindMember(const nlohmann::json& value, const std::string& key) {
  if (value.is_object()) {
    const auto found = value.find(key);
    if (found != value.end()) return &*found;
  }
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (const auto* inner = FindMember(item, key)) return inner;
    }
  }
  return nullptr;
}

}  // namespace

std::string JsonField(const std::string& json, const std::string& key) {
  // With exceptions off, malformed text gives a discarded value, in which no key is found.
  const auto report = nlohmann::json::parse(json, nullptr, false);
  const nlohmann::json* value = FindMember(report, key);
  if (value == nullptr) return {};
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// Keeps the output's final newline, which callers must allow for when comparing.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

std::string Describe(const CliResult& r) {
  return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string SummaryRow(const std::string& out, const std::string& port) {
  // Searches from the end, so the last table counts if several were printed.
  const std::size_t table = out.rfind("\nport ");
  if (table == std::string::npos) return {};
  std::istringstream lines(out.substr(table + 1));
  for (std::string line; std::getline(lines, line);) {
    // The added space keeps "/dev/ttyUSB1" from matching the row of "/dev/ttyUSB10".
    if (line.rfind(port + " ", 0) == 0) return line;
  }
  return {};
}

}  // namespace cli_test
