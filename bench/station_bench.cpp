// q57tm3dl-cli --station against simulators that take bytes no faster than a 115200 bit/s line
// (q57sim --pace), and against silent pseudo-terminals for its idle cost.
//
//   BM_PacedSingle:        one paced download by the plain front end: the wire bound of one unit
//   BM_StationThroughput:  16 sockets in a watched folder, each served 3 units in a row (a unit
//                          pulled is plugged in again at once); counters units_per_hour and
//                          ratio_to_wire = units per hour over 16 x 3600 s / one paced download
//                          (target at least 0.95)
//   BM_StationLatency:     a link made in the folder to the first byte on its terminal, 100 times
//                          over 16 sockets; counters median_ms and max_ms (target median < 50 ms)
//   BM_StationIdleFolder:  the station's CPU over 60 s with 16 empty sockets; cpu_percent of one
//                          core (target < 0.2)
//   BM_StationIdlePorts:   the same with 16 fixed ports whose units are switched off, each probed
//                          once a second (target < 2)
//
// CPU is the station process's own time on a CPU (/proc/PID/schedstat) between the start and the
// end of the window, so its start-up is not counted. Run it on a quiet machine: it takes about
// five minutes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSockets = 16;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Sim {
  pid_t pid = -1;
  int out = -1;
  std::string pty;
};

Sim StartSim(const std::vector<std::string>& options) {
  Sim sim;
  int out[2];
  if (pipe(out) != 0) return sim;
  sim.pid = fork();
  if (sim.pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(out[0]);
    std::vector<std::string> args = {Q57_SIM, "--pace", "--completion-delay", "0"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  sim.out = out[0];
  std::string line;
  char c;
  pollfd p{sim.out, POLLIN, 0};
  while (poll(&p, 1, 5000) > 0 && read(sim.out, &c, 1) == 1 && c != '\n') line += c;
  if (line.rfind("PTY ", 0) == 0) sim.pty = line.substr(4);
  return sim;
}

void StopSim(Sim& sim) {
  if (sim.pid > 0) {
    kill(sim.pid, SIGTERM);
    waitpid(sim.pid, nullptr, 0);
  }
  if (sim.out >= 0) close(sim.out);
}

// A socket whose unit is switched off: a pseudo-terminal nobody answers on. Its master shows
// what the station writes.
struct SilentPort {
  int master = -1;
  int slave = -1;  // kept open: a master without it reports a hang-up to every poll
  std::string path;
  SilentPort() {
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~SilentPort() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  void Drain() const {
    char buffer[4096];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
  }
};

// The station with its events on a pipe (--json), read line by line.
class Station {
 public:
  explicit Station(const std::vector<std::string>& sources) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      close(out[0]);
      std::vector<std::string> args = {Q57_CLI, "--station", "--json"};
      args.insert(args.end(), sources.begin(), sources.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Station() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // The next event line that contains `text`; empty after `seconds` or at the end.
  std::string Next(const std::string& text, double seconds) {
    const auto start = Clock::now();
    for (;;) {
      const std::size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (line.find(text) != std::string::npos) return line;
        continue;
      }
      const double left = seconds - Since(start);
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) return {};
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Seconds the station process has spent on a CPU so far.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e9;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

std::string Slot(const std::string& line) {
  const std::size_t at = line.find("\"slot\":\"");
  if (at == std::string::npos) return {};
  const std::size_t end = line.find('"', at + 8);
  return line.substr(at + 8, end - at - 8);
}

// A new empty folder.
std::string TempFolder() {
  char path[] = "/tmp/q57-station-bench-XXXXXX";
  const char* made = mkdtemp(path);
  return made != nullptr ? made : "";
}

double gSingleSeconds = 0;

void BM_PacedSingle(benchmark::State& state) {
  for (auto _ : state) {
    Sim sim = StartSim({"--exit-after-completion"});
    const auto start = Clock::now();
    const pid_t cli = fork();
    if (cli == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(Q57_CLI, Q57_CLI, sim.pty.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(cli, &status, 0);
    gSingleSeconds = Since(start);
    StopSim(sim);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the download did not succeed");
      return;
    }
    state.SetIterationTime(gSingleSeconds);
  }
  state.counters["wall_s"] = gSingleSeconds;
}

void BM_StationThroughput(benchmark::State& state) {
  constexpr int kUnitsEach = 3;
  for (auto _ : state) {
    std::vector<Sim> sims;
    for (int i = 0; i < kSockets; ++i) sims.push_back(StartSim({"--keep-serving"}));
    const std::string folder = TempFolder();
    const auto link = [&](int i) { return folder + "/socket-" + std::to_string(i); };
    double seconds = 0;
    int ok = 0;
    {
      Station station({folder});
      station.Next("\"event\":\"station\"", 10);
      const auto start = Clock::now();
      for (int i = 0; i < kSockets; ++i) symlink(sims[i].pty.c_str(), link(i).c_str());
      std::vector<int> served(kSockets, 0);
      for (int ended = 0; ended < kSockets * kUnitsEach; ++ended) {
        const std::string line = station.Next("\"event\":\"ended\"", 300);
        if (line.empty()) break;
        ok += line.find("\"result\":\"ok\"") != std::string::npos ? 1 : 0;
        const std::string slot = Slot(line);
        const int i = std::stoi(slot.substr(slot.rfind('-') + 1));
        // The unit is taken out and the next one goes in at once: the station sees the two in
        // that order.
        unlink(link(i).c_str());
        if (++served[i] < kUnitsEach) symlink(sims[i].pty.c_str(), link(i).c_str());
      }
      seconds = Since(start);
    }
    for (int i = 0; i < kSockets; ++i) unlink(link(i).c_str());
    rmdir(folder.c_str());
    for (Sim& sim : sims) StopSim(sim);
    if (ok != kSockets * kUnitsEach) {
      state.SkipWithError("not every unit was written");
      return;
    }
    state.SetIterationTime(seconds);
    const double unitsPerHour = ok * 3600.0 / seconds;
    state.counters["wall_s"] = seconds;
    state.counters["units_per_hour"] = unitsPerHour;
    if (gSingleSeconds > 0) {
      state.counters["ratio_to_wire"] = unitsPerHour / (kSockets * 3600.0 / gSingleSeconds);
    }
  }
}

void BM_StationLatency(benchmark::State& state) {
  constexpr int kSamples = 100;
  for (auto _ : state) {
    std::vector<SilentPort> ports(kSockets);
    const std::string folder = TempFolder();
    std::vector<double> samples;
    {
      Station station({folder});
      station.Next("\"event\":\"station\"", 10);
      for (int n = 0; n < kSamples; ++n) {
        const SilentPort& port = ports[n % kSockets];
        const std::string link = folder + "/socket-" + std::to_string(n % kSockets);
        port.Drain();
        const auto start = Clock::now();
        symlink(port.path.c_str(), link.c_str());
        pollfd p{port.master, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        const double ms = Since(start) * 1000;
        char first[8] = {};
        if (read(port.master, first, 1) != 1 || first[0] != 'a') break;  // atz1
        samples.push_back(ms);
        // Pulled before its probe ends; the next socket is another one.
        unlink(link.c_str());
        station.Next("\"event\":\"removed\"", 5);
      }
    }
    rmdir(folder.c_str());
    if (samples.size() != static_cast<std::size_t>(kSamples)) {
      state.SkipWithError("a socket was never probed");
      return;
    }
    std::sort(samples.begin(), samples.end());
    state.SetIterationTime(samples.back() / 1000);
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["max_ms"] = samples.back();
  }
}

constexpr double kIdleSeconds = 60;

void BM_StationIdleFolder(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<SilentPort> ports(kSockets);
    const std::string folder = TempFolder();
    double cpu = 0;
    {
      Station station({folder});
      station.Next("\"event\":\"station\"", 10);
      // Sixteen sockets that have each had a unit, now empty.
      for (int i = 0; i < kSockets; ++i) {
        symlink(ports[i].path.c_str(), (folder + "/socket-" + std::to_string(i)).c_str());
      }
      for (int i = 0; i < kSockets; ++i) station.Next("\"event\":\"plugged\"", 5);
      for (int i = 0; i < kSockets; ++i) unlink((folder + "/socket-" + std::to_string(i)).c_str());
      for (int i = 0; i < kSockets; ++i) station.Next("\"event\":\"removed\"", 5);
      const double before = station.CpuSeconds();
      std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
      cpu = station.CpuSeconds() - before;
    }
    rmdir(folder.c_str());
    state.SetIterationTime(kIdleSeconds);
    state.counters["cpu_percent"] = cpu / kIdleSeconds * 100;
  }
}

void BM_StationIdlePorts(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<SilentPort> ports(kSockets);
    std::vector<std::string> paths;
    for (const SilentPort& port : ports) paths.push_back(port.path);
    double cpu = 0;
    int probes = 0;
    {
      Station station(paths);
      station.Next("\"event\":\"station\"", 10);
      std::this_thread::sleep_for(std::chrono::seconds(2));  // probing under way
      for (const SilentPort& port : ports) port.Drain();
      const double before = station.CpuSeconds();
      const auto start = Clock::now();
      // Counts the probes as they come ("atz1" on each terminal), which also keeps the
      // terminals from filling up.
      while (Since(start) < kIdleSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const SilentPort& port : ports) {
          char buffer[4096];
          ssize_t n;
          while ((n = read(port.master, buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i) probes += buffer[i] == '\r' ? 1 : 0;
          }
        }
      }
      cpu = station.CpuSeconds() - before;
    }
    state.SetIterationTime(kIdleSeconds);
    state.counters["cpu_percent"] = cpu / kIdleSeconds * 100;
    state.counters["probes_per_port_s"] = probes / (kIdleSeconds * kSockets);
  }
}

BENCHMARK(BM_PacedSingle)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StationThroughput)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StationLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StationIdleFolder)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StationIdlePorts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
