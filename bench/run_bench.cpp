// Download time of the whole embedded image through q57tm3dl-cli against q57sim on a
// pseudo-terminal. The time is the simulator's: from the first record line it received to the
// ESC 0x72 it sent after the last one (its report's first_line_to_data_end).
//
//   unpaced: the host's own cost per line (write, flush, one poll of the driver, the view)
//   paced:   the simulator takes bytes no faster than 115200 bit/s 8N1; the counter
//            wire_ratio is that time over the wire limit of the bytes sent (10 bits a byte)
//   raw:     the same pace with no host logic at all: the S-record file written in one go
//            after the download-mode command; what the simulator itself reaches on this machine
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_access.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A number field of the report; -1 when absent, null or not a report.
double ReportNumber(const nlohmann::json& report, const nlohmann::json::json_pointer& field) {
  if (!report.contains(field) || !report.at(field).is_number()) return -1;
  return report.at(field).get<double>();
}

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(stdoutFd >= 0 ? stdoutFd : null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to `ms` for `pattern` on the line.
bool ReadUntil(int fd, const std::string& pattern, int ms) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(pattern) != std::string::npos) return true;
  }
  return false;
}

// The baseline host: download mode, then the whole file, then the wait for ESC 0x72.
bool RawWrite(const std::string& pty) {
  const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios settings{};
  tcgetattr(fd, &settings);
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
  const std::string command = std::string(Q57_DOWNLOAD_COMMAND) + "\r";
  bool ok = write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size()) &&
            ReadUntil(fd, "OK\r\n", 5000);
  const std::string file = ReadFile(Q57_FIRMWARE_SREC_FILE);
  std::size_t sent = 0;
  while (ok && sent < file.size()) {
    const ssize_t n = write(fd, file.data() + sent, file.size() - sent);
    if (n <= 0) ok = false;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  ok = ok && ReadUntil(fd, "\x1b\x72", 120000);
  close(fd);
  return ok;
}

struct Download {
  bool ok = false;
  double firstLineToDataEndMs = -1;
  double bytes = 0;
  double lines = 0;
};

Download RunOnce(bool paced, bool raw) {
  Download result;
  char reportPath[] = "/tmp/q57-run-bench-XXXXXX";
  const int reportFd = mkstemp(reportPath);
  if (reportFd < 0) return result;
  close(reportFd);

  std::vector<std::string> simArgs = {
      Q57_SIM, "--report", reportPath, "--exit-after-completion", "--completion-delay", "0"};
  if (paced) simArgs.push_back("--pace");
  int out[2];
  if (pipe(out) != 0) return result;
  const pid_t sim = Spawn(simArgs, out[1]);
  close(out[1]);
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  if (line.rfind("PTY ", 0) != 0) {
    kill(sim, SIGTERM);
    Wait(sim);
    close(out[0]);
    return result;
  }

  int hostExit = -1;
  if (raw) {
    hostExit = RawWrite(line.substr(4)) ? 0 : 1;
  } else {
    const pid_t cli = Spawn({Q57_CLI, line.substr(4)}, -1);
    hostExit = Wait(cli);
  }
  kill(sim, SIGTERM);
  Wait(sim);
  close(out[0]);

  const auto report = nlohmann::json::parse(ReadFile(reportPath), nullptr, false);
  std::remove(reportPath);
  using Field = nlohmann::json::json_pointer;
  result.firstLineToDataEndMs = ReportNumber(report, Field("/timings_ms/first_line_to_data_end"));
  // The acknowledgment's two bytes come after ESC 0x72: not part of the measured stretch.
  const bool acknowledged = report.is_object() && report.value(Field("/ack_received"), false);
  result.bytes = ReportNumber(report, Field("/bytes_received")) - (acknowledged ? 2 : 0);
  result.lines = ReportNumber(report, Field("/good_lines"));
  result.ok = hostExit == 0 && result.firstLineToDataEndMs >= 0;
  return result;
}

void Measure(benchmark::State& state, bool paced, bool raw = false) {
  double totalMs = 0;
  Download last;
  for (auto _ : state) {
    last = RunOnce(paced, raw);
    if (!last.ok) {
      state.SkipWithError("the download did not succeed");
      return;
    }
    state.SetIterationTime(last.firstLineToDataEndMs / 1000.0);
    totalMs += last.firstLineToDataEndMs;
  }
  const double meanMs = totalMs / static_cast<double>(state.iterations());
  state.counters["lines"] = last.lines;
  state.counters["first_line_to_data_end_ms"] = meanMs;
  // 10 bits a byte at 115200 bit/s for every line byte the device took.
  const double wireMs = last.bytes * 10.0 / 115200.0 * 1000.0;
  state.counters["wire_limit_ms"] = wireMs;
  state.counters["wire_ratio"] = meanMs / wireMs;
}

void BM_DownloadUnpaced(benchmark::State& state) {
  Measure(state, false);
}
void BM_DownloadPaced115200(benchmark::State& state) {
  Measure(state, true);
}
void BM_RawWriterPaced115200(benchmark::State& state) {
  Measure(state, true, true);
}

BENCHMARK(BM_DownloadUnpaced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DownloadPaced115200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawWriterPaced115200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
