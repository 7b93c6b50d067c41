// q57tm3dl-cli --station against simulators that take bytes no faster than a 115200 bit/s line
// (q57sim --pace), and against silent pseudo-terminals for its idle cost.
//
//   BM_PacedSingle:        one paced download by the plain front end: the wire bound of one unit;
//                          cpu_cli_s and cpu_sim_s, the CPU time of the front end and of its
//                          simulator (from wait4; target for the front end at most 0.3 s)
//   BM_StationThroughput:  sockets in a watched folder, each served units in a row (a unit pulled
//                          is plugged in again at once): 16 x 3 and 64 x 2; counters
//                          units_per_hour and ratio_to_wire = units per hour over
//                          sockets x 3600 s / one paced download (target at least 0.95); where
//                          the time went (a run's mean, a socket's time out of its runs); the
//                          peak memory of the station and of its workers; the CPU time of the
//                          station, its workers, the simulators and this program (its memory
//                          sampler), and how long the station and the simulators waited for a
//                          CPU each time they got one; the load average
//   BM_StationLatency:     a link made in the folder to the first byte on its terminal, 100 times
//                          over 16 sockets; counters median_ms and max_ms (target median < 50 ms)
//   BM_StationIdleFolder:  the station's CPU over 60 s with 16 empty sockets; cpu_percent of one
//                          core (target < 0.2)
//   BM_StationIdlePorts:   the same with 16 fixed ports whose units are switched off, each probed
//                          once a second (target < 2)
//
// CPU is the station process's own time on a CPU (/proc/PID/schedstat) between the start and the
// end of the window, so its start-up is not counted. Run it on a quiet machine: it takes about
// seven minutes. STATION_BENCH_EVENTS=FILE keeps every event the stations printed (appended to
// FILE) for a look afterwards.
//
// Memory comes from /proc/PID/status, sampled: VmHWM is the peak the kernel keeps for a process
// since its exec, read as late as the process lives (the station's at the end of the window, a
// worker's at the last sample before it ends, at most kMemoryPeriod before); the sums at the
// busiest moment from VmRSS and from Pss in /proc/PID/smaps_rollup. getrusage's
// ru_maxrss would not do: the station's RUSAGE_CHILDREN mixes its workers with what each of them
// held as a fork of the station before its exec, and ours mixes in the simulators.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSockets = 16;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double UsedSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The load average over the last minute.
double Load1() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// What the scheduler tells of a process (/proc/PID/schedstat): seconds on a CPU, seconds ready
// to run but waiting for one, and how many times it was given one.
struct Sched {
  double onCpu = 0;
  double waiting = 0;
  double slices = 0;
};

Sched SchedOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  Sched sched;
  in >> sched.onCpu >> sched.waiting >> sched.slices;
  sched.onCpu /= 1e9;
  sched.waiting /= 1e9;
  return sched;
}

// The mean wait for a CPU, in ms, each time one of the processes was given one between two
// readings.
double WaitPerSliceMs(const std::vector<Sched>& before, const std::vector<Sched>& after) {
  double waiting = 0;
  double slices = 0;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    waiting += after[i].waiting - before[i].waiting;
    slices += after[i].slices - before[i].slices;
  }
  return slices > 0 ? waiting / slices * 1000 : 0;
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

// Stops the simulator; the CPU seconds it used.
double StopSim(Sim& sim) {
  rusage usage{};
  if (sim.pid > 0) {
    kill(sim.pid, SIGTERM);
    wait4(sim.pid, nullptr, 0, &usage);
  }
  if (sim.out >= 0) close(sim.out);
  return UsedSeconds(usage);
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
    // A store of its own, on the disk as a station's would be.
    char folder[] = "/var/tmp/q57-station-bench-store-XXXXXX";
    const std::string store =
        std::string(mkdtemp(folder) != nullptr ? folder : ".") + "/runs.sqlite";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      close(out[0]);
      std::vector<std::string> args = {Q57_CLI, "--station", "--json", "--store", store};
      // The line's PostgreSQL too, when one is named: every run is then also uploaded.
      if (const char* line = std::getenv("STATION_BENCH_LINE_STORE")) {
        args.insert(args.end(), {"--line-store", line});
      }
      args.insert(args.end(), sources.begin(), sources.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    if (const char* path = std::getenv("STATION_BENCH_EVENTS")) events_.open(path, std::ios::app);
  }
  ~Station() { Stop(); }
  // Ends the station; the CPU seconds it and the workers it collected used.
  double Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      rusage usage{};
      wait4(pid_, nullptr, 0, &usage);
      pid_ = -1;
      cpuWithWorkers_ = UsedSeconds(usage);
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    return cpuWithWorkers_;
  }
  pid_t Pid() const { return pid_; }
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
      events_.write(buffer, n);
    }
  }
  // Seconds the station process has spent on a CPU so far.
  double CpuSeconds() const { return SchedOf(pid_).onCpu; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  double cpuWithWorkers_ = 0;
  std::ofstream events_;  // a copy of every event, when asked for
};

// The "Name:  value kB" lines of a /proc file, as values in the order asked; -1 for one missing
// (the process has ended).
std::vector<long> ProcValues(const std::string& path, const std::vector<std::string>& names) {
  std::vector<long> values(names.size(), -1);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (line.rfind(names[i] + ":", 0) == 0)
        values[i] = std::stol(line.substr(names[i].size() + 1));
    }
  }
  return values;
}

// The station's children, in the order the kernel lists them.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child;
  while (in >> child) children.push_back(child);
  return children;
}

// A worker once it has started its own program (before that it is a copy of the station).
bool IsWorker(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string program;
  std::string first;
  std::getline(in, program, '\0');
  std::getline(in, first, '\0');
  return first == "--worker";
}

constexpr auto kMemoryPeriod = std::chrono::milliseconds(250);
// The proportional sizes cost the kernel a walk of each process's pages: every 8th sample.
constexpr int kPssEvery = 8;

// Samples the memory of the station and its workers until stopped.
class MemorySampler {
 public:
  explicit MemorySampler(pid_t station) : station_(station), thread_([this] { Sample(); }) {}
  ~MemorySampler() { Stop(); }
  // Stops the sampling; called while the station still runs, for its own peak.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    stationPeakKb_ = ProcValues(Status(station_), {"VmHWM"})[0];
  }
  long StationPeakKb() const { return stationPeakKb_; }
  long WorkerPeakKb() const {
    long peak = 0;
    for (const auto& [pid, kb] : workerPeaks_) peak = std::max(peak, kb);
    return peak;
  }
  int Workers() const { return static_cast<int>(workerPeaks_.size()); }
  // The busiest sample: the resident sizes of the station and its workers added up (pages they
  // share, such as the program's own, counted once for each), with the number of workers then.
  long BusiestRssKb() const { return busiestRssKb_; }
  int BusiestWorkers() const { return busiestWorkers_; }
  // The largest sum of their proportional sizes (a shared page split among its holders).
  long BusiestPssKb() const { return busiestPssKb_; }

 private:
  static std::string Status(pid_t pid) { return "/proc/" + std::to_string(pid) + "/status"; }
  static std::string Rollup(pid_t pid) { return "/proc/" + std::to_string(pid) + "/smaps_rollup"; }

  void Sample() {
    for (int n = 0; !stop_; ++n) {
      const bool withPss = n % kPssEvery == 0;
      long rss = std::max(0L, ProcValues(Status(station_), {"VmRSS"})[0]);
      long pss = withPss ? std::max(0L, ProcValues(Rollup(station_), {"Pss"})[0]) : 0;
      int workers = 0;
      for (const pid_t pid : ChildrenOf(station_)) {
        if (!IsWorker(pid)) continue;
        const std::vector<long> status = ProcValues(Status(pid), {"VmHWM", "VmRSS"});
        if (status[0] < 0 || status[1] < 0) continue;  // it has just ended
        long& peak = workerPeaks_[pid];
        peak = std::max(peak, status[0]);
        rss += status[1];
        if (withPss) pss += std::max(0L, ProcValues(Rollup(pid), {"Pss"})[0]);
        ++workers;
      }
      if (rss > busiestRssKb_) {
        busiestRssKb_ = rss;
        busiestWorkers_ = workers;
      }
      busiestPssKb_ = std::max(busiestPssKb_, pss);
      std::this_thread::sleep_for(kMemoryPeriod);
    }
  }

  pid_t station_;
  std::atomic<bool> stop_{false};
  std::map<pid_t, long> workerPeaks_;
  long stationPeakKb_ = 0;
  long busiestRssKb_ = 0;
  long busiestPssKb_ = 0;
  int busiestWorkers_ = 0;
  std::thread thread_;  // last: starts once the rest is set
};

// A new empty folder.
std::string TempFolder() {
  char path[] = "/tmp/q57-station-bench-XXXXXX";
  const char* made = mkdtemp(path);
  return made != nullptr ? made : "";
}

double gSingleSeconds = 0;

void BM_PacedSingle(benchmark::State& state) {
  double cliCpu = 0;
  double simCpu = 0;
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
    rusage usage{};
    wait4(cli, &status, 0, &usage);
    gSingleSeconds = Since(start);
    cliCpu = UsedSeconds(usage);
    simCpu = StopSim(sim);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the download did not succeed");
      return;
    }
    state.SetIterationTime(gSingleSeconds);
  }
  state.counters["wall_s"] = gSingleSeconds;
  state.counters["cpu_cli_s"] = cliCpu;
  state.counters["cpu_sim_s"] = simCpu;
}

void BM_StationThroughput(benchmark::State& state) {
  const int sockets = static_cast<int>(state.range(0));
  const int unitsEach = static_cast<int>(state.range(1));
  for (auto _ : state) {
    std::vector<Sim> sims;
    for (int i = 0; i < sockets; ++i) sims.push_back(StartSim({"--keep-serving"}));
    const std::string folder = TempFolder();
    const auto link = [&](int i) { return folder + "/socket-" + std::to_string(i); };
    double seconds = 0;
    int ok = 0;
    double runSeconds = 0;   // a run's mean
    double betweenRuns = 0;  // a socket's mean time out of a run until its last unit ended
    double stationCpu = 0;   // in the window
    double workersCpu = 0;
    double benchCpu = 0;  // this program's own (its memory sampler reading /proc), in the window
    double stationWaitMs = 0;  // for a CPU, each time it was given one, in the window
    double simsWaitMs = 0;
    const double loadBefore = Load1();
    double loadAfter = 0;
    long stationPeakKb = 0;
    long workerPeakKb = 0;
    long busiestRssKb = 0;
    long busiestPssKb = 0;
    int busiestWorkers = 0;
    int workersSeen = 0;
    {
      Station station({folder});
      station.Next("\"event\":\"station\"", 10);
      MemorySampler memory(station.Pid());
      const Sched stationBefore = SchedOf(station.Pid());
      std::vector<Sched> simsBefore;
      for (const Sim& sim : sims) simsBefore.push_back(SchedOf(sim.pid));
      rusage benchBefore{};
      getrusage(RUSAGE_SELF, &benchBefore);
      const auto start = Clock::now();
      for (int i = 0; i < sockets; ++i) symlink(sims[i].pty.c_str(), link(i).c_str());
      std::vector<int> served(sockets, 0);
      std::vector<double> inRuns(sockets, 0);  // the runs' own seconds, as their workers timed them
      std::vector<double> done(sockets, 0);    // when the socket's last unit ended
      for (int ended = 0; ended < sockets * unitsEach;) {
        const auto event = nlohmann::json::parse(station.Next("\"event\":", 600), nullptr, false);
        if (!event.is_object()) break;
        const std::string kind = event.value("event", "");
        if (kind != "ended" && kind != "removed") continue;
        const std::string slot = event.value("slot", "");
        const int i = std::stoi(slot.substr(slot.rfind('-') + 1));
        if (kind == "removed") {
          // The station has seen the unit go: the next one goes in, as a person swaps them. The
          // same simulator plugged again before the station looked would be the same unit that
          // never left, as a link made again with ln -sf is.
          if (served[i] < unitsEach) symlink(sims[i].pty.c_str(), link(i).c_str());
          continue;
        }
        ++ended;
        ok += event.value("result", "") == "ok" ? 1 : 0;
        if (event.contains("seconds") && event["seconds"].is_number()) {
          inRuns[i] += event["seconds"].get<double>();
        }
        done[i] = Since(start);
        unlink(link(i).c_str());
        ++served[i];
      }
      seconds = Since(start);
      rusage benchAfter{};
      getrusage(RUSAGE_SELF, &benchAfter);
      benchCpu = UsedSeconds(benchAfter) - UsedSeconds(benchBefore);
      for (int i = 0; i < sockets; ++i) {
        runSeconds += inRuns[i] / (sockets * unitsEach);
        betweenRuns += (done[i] - inRuns[i]) / sockets;
      }
      loadAfter = Load1();
      const Sched stationAfter = SchedOf(station.Pid());
      std::vector<Sched> simsAfter;
      for (const Sim& sim : sims) simsAfter.push_back(SchedOf(sim.pid));
      stationWaitMs = WaitPerSliceMs({stationBefore}, {stationAfter});
      simsWaitMs = WaitPerSliceMs(simsBefore, simsAfter);
      const double stationTotal = stationAfter.onCpu;
      stationCpu = stationTotal - stationBefore.onCpu;
      memory.Stop();
      workersCpu = station.Stop() - stationTotal;
      stationPeakKb = memory.StationPeakKb();
      workerPeakKb = memory.WorkerPeakKb();
      busiestRssKb = memory.BusiestRssKb();
      busiestPssKb = memory.BusiestPssKb();
      busiestWorkers = memory.BusiestWorkers();
      workersSeen = memory.Workers();
    }
    for (int i = 0; i < sockets; ++i) unlink(link(i).c_str());
    rmdir(folder.c_str());
    double simsCpu = 0;
    for (Sim& sim : sims) simsCpu += StopSim(sim);
    if (ok != sockets * unitsEach) {
      state.SkipWithError("not every unit was written");
      return;
    }
    state.SetIterationTime(seconds);
    const double unitsPerHour = ok * 3600.0 / seconds;
    state.counters["wall_s"] = seconds;
    state.counters["units_per_hour"] = unitsPerHour;
    if (gSingleSeconds > 0) {
      state.counters["ratio_to_wire"] = unitsPerHour / (sockets * 3600.0 / gSingleSeconds);
    }
    state.counters["run_s"] = runSeconds;
    state.counters["between_runs_s"] = betweenRuns;
    // The station's in the window (its start-up left out); its workers' as the station collected
    // them.
    state.counters["cpu_station_s"] = stationCpu;
    state.counters["cpu_workers_s"] = workersCpu;
    state.counters["cpu_sims_s"] = simsCpu;
    state.counters["cpu_bench_s"] = benchCpu;
    state.counters["station_wait_ms"] = stationWaitMs;
    state.counters["sims_wait_ms"] = simsWaitMs;
    state.counters["load1_before"] = loadBefore;
    state.counters["load1_after"] = loadAfter;
    state.counters["station_peak_kb"] = static_cast<double>(stationPeakKb);
    state.counters["worker_peak_kb"] = static_cast<double>(workerPeakKb);
    state.counters["workers_seen"] = workersSeen;
    state.counters["busiest_rss_kb"] = static_cast<double>(busiestRssKb);
    state.counters["busiest_pss_kb"] = static_cast<double>(busiestPssKb);
    state.counters["busiest_workers"] = busiestWorkers;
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
BENCHMARK(BM_StationThroughput)
    ->ArgNames({"sockets", "units"})
    ->Args({16, 3})
    ->Args({64, 2})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(BM_StationLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StationIdleFolder)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StationIdlePorts)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
