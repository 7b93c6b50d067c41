// Processes for the front end's integration tests: the device simulator on a pseudo-terminal and
// the front end itself, each a child process with its output in a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"

namespace cli_test {

// A fresh path under the test's temporary directory.
std::string TempPath(const std::string& stem);
std::string ReadFile(const std::string& path);

// q57sim on a new pseudo-terminal, with the given options and a report file.
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool started() const { return !sim_.SlavePath().empty(); }
  const std::string& pty() const { return sim_.SlavePath(); }
  // Ends the simulator (it writes its report on exit) and returns the report.
  std::string Stop();
  std::string log() const { return sim_.Stderr(); }
  // Waits until the simulator's log (--verbose) holds `text`; false when the time ran out.
  bool WaitForLog(const std::string& text, double seconds);
  // Waits for the simulator to end by itself; its exit code, -1 when it still runs after `limit`.
  int WaitExit(double seconds) {
    return sim_.WaitExit(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  }

 private:
  simtest::SimProcess sim_;
  bool stopped_ = false;
  std::string report_;
};

// For a test that waits out one of the run's time-outs on purpose (7 s for a report, 20 s for the
// completion, 30 s for a write). While it lives, the programs the test starts (the front end and
// q57sim, built with tests) run their clocks Q57_TEST_TIMEOUT_SCALE times as fast, when the test
// runner sets that (the sanitize test preset does); otherwise they wait the real time, as in the
// native build, which so keeps one real-length test of each time-out.
class TimeOutScale {
 public:
  TimeOutScale();
  ~TimeOutScale();
  TimeOutScale(const TimeOutScale&) = delete;
  TimeOutScale& operator=(const TimeOutScale&) = delete;

 private:
  bool set_ = false;
};

// Settings of the locale for a program: LC_ALL, LC_MESSAGES, LC_CTYPE, LANG and LANGUAGE are
// removed from its environment, then these "NAME=VALUE" entries are added.
using Locale = std::vector<std::string>;
const Locale kJapanese = {"LANG=ja_JP.UTF-8"};

struct CliResult {
  int exitCode = -1;  // -1: killed or did not end in time
  std::string out;
  std::string err;
  double seconds = 0;
  double secondsAfterSignal = -1;  // from the last Signal() to the end; -1 without one
};

// The size of the pseudo-terminal a program writes on; 0 x 0 is a terminal that tells none.
struct TerminalSize {
  unsigned short columns = 0;
  unsigned short rows = 0;
};

// Runs in the child just before the program is started (e.g. to lower a resource limit).
using BeforeStart = std::function<void()>;

// A program started in the background with stdin from /dev/null, its standard output in a file
// or on a pseudo-terminal (a user's terminal) that is drained while it runs. The locale's entries
// may set any other variable of its environment too (TERM, NO_COLOR).
class Program {
 public:
  Program(const std::vector<std::string>& argv, bool onTerminal, const Locale& locale = {},
          TerminalSize size = {}, const BeforeStart& beforeStart = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits until the standard output holds `text` (`count` times); false when it ended or the time
  // ran out first.
  bool WaitForOutput(const std::string& text, double timeoutSeconds, int count = 1);
  // Waits until the standard error holds `text`; false when it ended or the time ran out first.
  bool WaitForError(const std::string& text, double timeoutSeconds);
  void Signal(int signalNumber);
  pid_t pid() const { return pid_; }
  // The terminal takes a new size and tells the program, as a terminal window does (SIGWINCH).
  void Resize(TerminalSize size);
  // What the program has written so far (after waiting up to waitMs for more).
  const std::string& OutputSoFar(int waitMs);
  // Waits for the end (killed after timeoutSeconds) and collects the output.
  CliResult Finish(double timeoutSeconds);

 private:
  bool Running();
  void Pump(int waitMs);

  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  int master_ = -1;
  std::string outPath_;
  std::string errPath_;
  std::string out_;
  double started_ = 0;
  double signalled_ = -1;
};

// Runs a program to its end (at most timeoutSeconds) with stdin from /dev/null.
CliResult RunProgram(const std::vector<std::string>& argv, double timeoutSeconds = 90,
                     const Locale& locale = {}, const BeforeStart& beforeStart = {});
// Runs it with its standard output on a pseudo-terminal (a user's terminal).
CliResult RunProgramOnTerminal(const std::vector<std::string>& argv, double timeoutSeconds = 90,
                               const Locale& locale = {});

// A field of the simulator's JSON report, looked for at any depth (the keys are unique):
// a string's text, anything else as compact JSON; empty when the key is absent.
std::string JsonField(const std::string& json, const std::string& key);

// Output of a shell command (for checks with standard tools).
std::string Shell(const std::string& command);

// What a test says when a run is not as expected: its exit code and both outputs.
std::string Describe(const CliResult& r);
bool Has(const std::string& text, const std::string& part);

// The summary row of `port` in the table of --each: the line of the table that starts with it.
std::string SummaryRow(const std::string& out, const std::string& port);

}  // namespace cli_test
