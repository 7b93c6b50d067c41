// q57tm3dl-cli --each against N simulators that take bytes no faster than a 115200 bit/s line
// (q57sim --pace), against one paced download of the same image by the plain front end.
//
//   BM_PacedSingle:  one device, `q57tm3dl-cli PORT`
//   BM_PacedEach/N:  N devices, `q57tm3dl-cli --each PORT...`
//
// The time is the front end's wall time from start to exit (detection, records, completion).
// Counters: ratio_to_single (the --each time over the single time measured in the same program;
// the target is at most 1.05), cpu_s_per_device (user + system time of the front end and its
// workers, from wait4, divided by N), and the same for one device in BM_PacedSingle (target: at
// most 0.3 s for the whole image), with cpu_sim_s_per_device, the simulators' own (from wait4 as
// they end), beside it: the rig's cost.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct Sim {
  pid_t pid = -1;
  int out = -1;
  std::string pty;
};

Sim StartSim() {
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
    execl(Q57_SIM, Q57_SIM, "--pace", "--completion-delay", "0", "--exit-after-completion",
          static_cast<char*>(nullptr));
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

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Stops the simulator (it has ended by itself after its completion); the CPU seconds it used.
double StopSim(Sim& sim) {
  rusage usage{};
  if (sim.pid > 0) {
    kill(sim.pid, SIGTERM);
    wait4(sim.pid, nullptr, 0, &usage);
  }
  if (sim.out >= 0) close(sim.out);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

struct Outcome {
  bool ok = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;     // the front end and every worker it reaped
  double simCpuSeconds = 0;  // the simulators
};

Outcome RunCli(int devices, bool each) {
  Outcome outcome;
  std::vector<Sim> sims;
  for (int i = 0; i < devices; ++i) sims.push_back(StartSim());
  std::vector<std::string> args = {Q57_CLI};
  if (each) args.push_back("--each");
  bool started = true;
  for (const Sim& sim : sims) {
    started = started && !sim.pty.empty();
    args.push_back(sim.pty);
  }
  if (started) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t cli = fork();
    if (cli == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(cli, &status, 0, &usage);
    outcome.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  for (Sim& sim : sims) outcome.simCpuSeconds += StopSim(sim);
  return outcome;
}

double gSingleSeconds = 0;

void BM_PacedSingle(benchmark::State& state) {
  Outcome last;
  for (auto _ : state) {
    last = RunCli(1, false);
    if (!last.ok) {
      state.SkipWithError("the download did not succeed");
      return;
    }
    state.SetIterationTime(last.wallSeconds);
  }
  gSingleSeconds = last.wallSeconds;
  state.counters["wall_s"] = last.wallSeconds;
  state.counters["cpu_s_per_device"] = last.cpuSeconds;
  state.counters["cpu_sim_s_per_device"] = last.simCpuSeconds;
}

void BM_PacedEach(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  Outcome last;
  for (auto _ : state) {
    last = RunCli(devices, true);
    if (!last.ok) {
      state.SkipWithError("not every download succeeded");
      return;
    }
    state.SetIterationTime(last.wallSeconds);
  }
  state.counters["wall_s"] = last.wallSeconds;
  state.counters["cpu_s_per_device"] = last.cpuSeconds / devices;
  state.counters["cpu_sim_s_per_device"] = last.simCpuSeconds / devices;
  if (gSingleSeconds > 0) state.counters["ratio_to_single"] = last.wallSeconds / gSingleSeconds;
}

BENCHMARK(BM_PacedSingle)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PacedEach)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
