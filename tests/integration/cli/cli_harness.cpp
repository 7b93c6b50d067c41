#include "tests/integration/cli/cli_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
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

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Waits for a child; -1 after killing it when it overstays.
int WaitFor(pid_t pid, double timeoutSeconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SetLocale(const Locale& locale) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) unsetenv(name);
  for (const std::string& entry : locale) {
    const std::size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

}  // namespace

std::string TempPath(const std::string& stem) {
  static std::atomic<int> counter{0};
  return ::testing::TempDir() + "q57cli-" + std::to_string(getpid()) + "-" +
         std::to_string(counter++) + "-" + stem;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Simulator::Simulator(const std::vector<std::string>& options) : sim_(options) {}

std::string Simulator::Stop() {
  if (!stopped_) {
    stopped_ = true;
    sim_.Stop();
    report_ = ReadFile(sim_.ReportPath());
  }
  return report_;
}

Simulator::~Simulator() {
  Stop();
}

CliResult RunProgram(const std::vector<std::string>& argv, double timeoutSeconds,
                     const Locale& locale) {
  CliResult result;
  const std::string outPath = TempPath("out.txt");
  const std::string errPath = TempPath("err.txt");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    SetLocale(locale);
    execv(argv[0].c_str(), Argv(argv).data());
    _exit(127);
  }
  result.exitCode = WaitFor(pid, timeoutSeconds);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

CliResult RunProgramOnTerminal(const std::vector<std::string>& argv, double timeoutSeconds,
                               const Locale& locale) {
  CliResult result;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  const std::string errPath = TempPath("err.txt");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    SetLocale(locale);
    execv(argv[0].c_str(), Argv(argv).data());
    _exit(127);
  }
  close(slave);
  // Drain the terminal while the program runs, so it never blocks on a full buffer.
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        result.out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n <= 0) break;  // EIO once the program has closed its end
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      close(master);
      result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      result.err = ReadFile(errPath);
      return result;
    }
    if (Clock::now() > deadline) break;
  }
  close(master);
  result.exitCode = WaitFor(pid, 5);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.err = ReadFile(errPath);
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const Locale& locale)
    : outPath_(TempPath("out.txt")), errPath_(TempPath("err.txt")) {
  pid_ = fork();
  if (pid_ == 0) {
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    SetLocale(locale);
    execv(argv[0].c_str(), Argv(argv).data());
    _exit(127);
  }
}

BackgroundProgram::~BackgroundProgram() {
  if (!finished_) Finish(5);
}

bool BackgroundProgram::WaitForOutput(const std::string& part, int count, double timeoutSeconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (Clock::now() < deadline) {
    std::istringstream lines(ReadFile(outPath_));
    int found = 0;
    for (std::string line; std::getline(lines, line);)
      found += line.find(part) != std::string::npos;
    if (found >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void BackgroundProgram::Signal(int signalNumber) {
  if (pid_ > 0 && !finished_) kill(pid_, signalNumber);
}

CliResult BackgroundProgram::Finish(double timeoutSeconds) {
  CliResult result;
  if (pid_ > 0 && !finished_) result.exitCode = WaitFor(pid_, timeoutSeconds);
  finished_ = true;
  result.out = ReadFile(outPath_);
  result.err = ReadFile(errPath_);
  return result;
}

namespace {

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
  const auto report = nlohmann::json::parse(json, nullptr, false);
  const nlohmann::json* value = FindMember(report, key);
  if (value == nullptr) return {};
  return value->is_string() ? value->get<std::string>() : value->dump();
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

}  // namespace cli_test
