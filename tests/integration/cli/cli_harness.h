// Processes for the front end's integration tests: the device simulator on a pseudo-terminal and
// the front end itself, each a child process with its output in a file.
#pragma once

#include <sys/types.h>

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

 private:
  simtest::SimProcess sim_;
  bool stopped_ = false;
  std::string report_;
};

struct CliResult {
  int exitCode = -1;  // -1: killed or did not end in time
  std::string out;
  std::string err;
  double seconds = 0;
};

// Settings of the locale for a program: LC_ALL, LC_MESSAGES, LANG and LANGUAGE are removed from
// its environment, then these "NAME=VALUE" entries are added.
using Locale = std::vector<std::string>;
const Locale kJapanese = {"LANG=ja_JP.UTF-8"};

// Runs a program to its end (at most timeoutSeconds) with stdin from /dev/null.
CliResult RunProgram(const std::vector<std::string>& argv, double timeoutSeconds = 90,
                     const Locale& locale = {});
// Runs it with its standard output on a pseudo-terminal (a user's terminal).
CliResult RunProgramOnTerminal(const std::vector<std::string>& argv, double timeoutSeconds = 90,
                               const Locale& locale = {});

// A program running while the test watches its output and signals it.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& argv, const Locale& locale = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Waits until `count` lines of its stdout hold `part`; false when that did not come in time.
  bool WaitForOutput(const std::string& part, int count, double timeoutSeconds);
  void Signal(int signalNumber);
  // Waits for the end (killing it after timeoutSeconds) and collects the output.
  CliResult Finish(double timeoutSeconds);

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
  bool finished_ = false;
};

// A field of the simulator's JSON report, looked for at any depth (the keys are unique):
// a string's text, anything else as compact JSON; empty when the key is absent.
std::string JsonField(const std::string& json, const std::string& key);

// Output of a shell command (for checks with standard tools).
std::string Shell(const std::string& command);

}  // namespace cli_test
