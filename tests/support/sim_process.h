// Runs the q57sim program for a test: starts it, reads the pseudo-terminal path it prints, stops
// it, and reads its report. Header-only; the including test defines Q57_SIM_PROGRAM, the path of
// the q57sim program.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace simtest {

class SimProcess {
 public:
  // Starts q57sim with `args`; a report file in the temporary directory is added.
  explicit SimProcess(std::vector<std::string> args, bool addReport = true) {
    static int serial = 0;
    const std::string base = ::testing::TempDir() + "q57sim_" + std::to_string(getpid()) + "_" +
                             std::to_string(++serial);
    reportPath_ = base + ".json";
    imagePath_ = base + ".bin";
    stderrPath_ = base + ".err";
    std::remove(reportPath_.c_str());
    std::remove(imagePath_.c_str());
    if (addReport) {
      args.insert(args.begin(), {"--report", reportPath_, "--image-out", imagePath_});
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // stderr goes to a file: a chatty simulator never blocks on a pipe nobody reads.
      const int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err, 2);
      close(out[0]);
      std::vector<char*> argv;
      std::string program = Q57_SIM_PROGRAM;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = out[0];
    firstLine_ = ReadLine(stdout_, std::chrono::seconds(5));
    if (firstLine_.rfind("PTY ", 0) == 0) path_ = firstLine_.substr(4);
  }
  ~SimProcess() {
    if (pid_ > 0 && !exited_) Stop();
    if (stdout_ >= 0) close(stdout_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& SlavePath() const { return path_; }
  const std::string& FirstLine() const { return firstLine_; }
  const std::string& ReportPath() const { return reportPath_; }
  const std::string& ImagePath() const { return imagePath_; }

  // Sends `signal` to the running program (SIGUSR1 switches the unit off, SIGUSR2 on).
  void Signal(int signal) {
    if (pid_ > 0 && !exited_) kill(pid_, signal);
  }
  // SIGTERM, then the exit code; -1 when it did not end within 5 s, and it is then killed.
  int Stop() {
    if (exited_ || pid_ <= 0) return exitCode_;
    kill(pid_, SIGTERM);
    const int code = WaitExit(std::chrono::seconds(5));
    if (code == -1 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
    return code;
  }
  // Waits for the program to end by itself; -1 when it is still running after `limit`.
  int WaitExit(std::chrono::milliseconds limit) {
    if (exited_) return exitCode_;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  bool Running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // Everything the program has written to stderr so far.
  std::string Stderr() const {
    std::ifstream in(stderrPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Stdout() { return ReadAll(stdout_); }

  std::optional<nlohmann::json> Report() const {
    std::ifstream in(reportPath_);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json report = nlohmann::json::parse(text.str(), nullptr, false);
    if (report.is_discarded()) return std::nullopt;
    return report;
  }

 private:
  static std::string ReadLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      char c = 0;
      if (read(fd, &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    return line;
  }
  static std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  std::string firstLine_;
  std::string path_;
  std::string reportPath_;
  std::string imagePath_;
  std::string stderrPath_;
};

}  // namespace simtest
