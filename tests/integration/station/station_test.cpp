// q57tm3dl-cli --station against simulators on pseudo-terminals. Units are plugged in and pulled
// by making and removing links to the simulators' terminals in a temporary folder; on fixed
// ports the simulators' power is switched (--power-on-after, SIGUSR1 off, SIGUSR2 on). Most runs
// use --json and follow the event stream; every event seen is checked against the documented
// schema.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/cli/cli_harness.h"

namespace station_test {
namespace {

using cli_test::TempPath;
using nlohmann::json;
using simtest::SimProcess;

const std::string kCli = Q57_CLI;
// A small image (35 records), so that a unit takes about 1.5 s, most of it the run's own pauses.
const std::string kSmallImage = Q57_STATION_IMAGE;
constexpr int kSmallRecords = 35;
constexpr int kFirmwareRecords = Q57_FIRMWARE_RECORDS;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
}

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(json::parse(line, nullptr, false));
  }
  return lines;
}

// --- the event schema (cli/README.md) ----------------------------------------------------------

bool IsInt(const json& e, const char* key) {
  return e.contains(key) && e[key].is_number_integer();
}
bool IsText(const json& e, const char* key) {
  return e.contains(key) && e[key].is_string();
}
bool IsTextOrNull(const json& e, const char* key) {
  return e.contains(key) && (e[key].is_string() || e[key].is_null());
}
bool IsIntOrNull(const json& e, const char* key) {
  return e.contains(key) && (e[key].is_number_integer() || e[key].is_null());
}

void ExpectFields(const json& e, std::set<std::string> required, std::set<std::string> optional) {
  required.insert({"event", "time"});
  for (const std::string& key : required) EXPECT_TRUE(e.contains(key)) << key << " in " << e;
  for (const auto& [key, value] : e.items()) {
    EXPECT_TRUE(required.count(key) + optional.count(key) > 0) << "unknown " << key << " in " << e;
  }
}

void ExpectSchema(const json& e) {
  ASSERT_TRUE(e.is_object()) << "not a JSON object: " << e;
  ASSERT_TRUE(IsText(e, "event")) << e;
  EXPECT_TRUE(std::regex_match(e.value("time", ""),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
      << e;
  const std::string event = e["event"];
  if (event != "station" && event != "stopped") {
    EXPECT_TRUE(IsText(e, "slot")) << e;
  }
  if (event == "station") {
    ExpectFields(e, {"source", "folder", "version", "image_sha256", "records_total"}, {});
    EXPECT_TRUE(e.value("source", "") == "folder" || e.value("source", "") == "ports") << e;
    EXPECT_TRUE(IsTextOrNull(e, "folder") && IsText(e, "version") &&
                IsTextOrNull(e, "image_sha256") && IsInt(e, "records_total"))
        << e;
  } else if (event == "slot") {
    ExpectFields(e, {"slot", "port"}, {});
    EXPECT_TRUE(IsText(e, "port")) << e;
  } else if (event == "plugged") {
    ExpectFields(e, {"slot", "serial_port"}, {});
    EXPECT_TRUE(e["serial_port"].is_boolean()) << e;
  } else if (event == "arrived") {
    ExpectFields(e, {"slot", "ident", "info"}, {});
    EXPECT_TRUE(IsText(e, "ident") && IsText(e, "info")) << e;
  } else if (event == "started") {
    ExpectFields(e, {"slot", "unit"}, {});
    EXPECT_GE(e.value("unit", 0), 1) << e;
  } else if (event == "progress") {
    ExpectFields(
        e, {"slot", "unit", "percent", "records_sent", "records_total", "bytes_per_second"}, {});
    EXPECT_TRUE(IsInt(e, "unit") && IsInt(e, "percent") && IsInt(e, "records_sent") &&
                IsInt(e, "records_total"))
        << e;
    EXPECT_TRUE(e["bytes_per_second"].is_number() || e["bytes_per_second"].is_null()) << e;
    EXPECT_GE(e.value("percent", -1), 0) << e;
    EXPECT_LE(e.value("percent", 101), 100) << e;
  } else if (event == "ended") {
    ExpectFields(e,
                 {"slot", "unit", "result", "failure_code", "ident", "info", "records_sent",
                  "records_total", "seconds"},
                 {"note"});
    const std::string result = e.value("result", "");
    EXPECT_TRUE(result == "ok" || result == "failed" || result == "no-device" ||
                result == "interrupted")
        << e;
    EXPECT_TRUE(IsInt(e, "unit") && IsIntOrNull(e, "failure_code") && IsTextOrNull(e, "ident") &&
                IsTextOrNull(e, "info") && IsInt(e, "records_sent") && IsInt(e, "records_total") &&
                e["seconds"].is_number())
        << e;
    EXPECT_EQ(e["failure_code"].is_null(), result != "failed") << e;
    if (e.contains("note")) {
      EXPECT_TRUE(IsText(e, "note")) << e;
    }
  } else if (event == "removed") {
    ExpectFields(e, {"slot", "during_run"}, {});
    EXPECT_TRUE(e["during_run"].is_boolean()) << e;
  } else if (event == "stopped") {
    ExpectFields(e, {"reason", "signal", "exit_code", "tally"}, {});
    EXPECT_TRUE(IsText(e, "reason") && IsIntOrNull(e, "signal") && IsInt(e, "exit_code")) << e;
    const json& tally = e["tally"];
    for (const char* key : {"ok", "failed", "no_answer", "interrupted"}) {
      EXPECT_TRUE(IsInt(tally, key)) << key << " in " << e;
    }
    // Units per hour: null until the shift is long enough for a rate.
    EXPECT_TRUE((tally["units_per_hour"].is_number() || tally["units_per_hour"].is_null()) &&
                tally["seconds"].is_number())
        << e;
    ASSERT_TRUE(tally["failed_by_code"].is_object()) << e;
    for (const auto& [code, units] : tally["failed_by_code"].items()) {
      EXPECT_TRUE(std::regex_match(code, std::regex(R"(\d{3}|none)"))) << e;
      EXPECT_TRUE(units.is_number_integer()) << e;
    }
  } else {
    ADD_FAILURE() << "unknown event " << e;
  }
}

// Each run's progress comes at most once per whole percent, rising.
void ExpectProgressOncePerPercent(const std::vector<json>& events) {
  std::map<int, int> last;  // unit -> percent
  for (const json& e : events) {
    if (e.value("event", "") != "progress") continue;
    const int unit = e.value("unit", 0);
    const int percent = e.value("percent", 0);
    if (last.count(unit) != 0) {
      EXPECT_GT(percent, last[unit]) << e;
    }
    last[unit] = percent;
  }
}

// --- the station as a process ------------------------------------------------------------------

class Station {
 public:
  // `locale`: "NAME=VALUE" settings of the locale; none by default.
  explicit Station(const std::vector<std::string>& args,
                   const std::vector<std::string>& locale = {}) {
    outPath_ = TempPath("station-out.txt");
    errPath_ = TempPath("station-err.txt");
    std::vector<std::string> argv = {kCli, "--station"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        unsetenv(name);
      }
      for (const std::string& entry : locale) putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> pointers;
      for (std::string& arg : argv) pointers.push_back(arg.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
  }
  ~Station() {
    if (pid_ > 0 && exitCode_ == kRunning) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const json& e : Events()) ExpectSchema(e);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  std::string Out() const { return cli_test::ReadFile(outPath_); }
  std::string Err() const { return cli_test::ReadFile(errPath_); }
  // The whole lines written so far.
  std::vector<json> Events() const {
    std::string text = Out();
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    return JsonLines(text);
  }
  int Count(const std::function<bool(const json&)>& match) const {
    int count = 0;
    for (const json& e : Events()) count += match(e) ? 1 : 0;
    return count;
  }
  // Waits until `count` events match; false when the time ran out or the station ended first.
  bool WaitFor(const std::function<bool(const json&)>& match, double seconds, int count = 1) {
    const double deadline = Now() + seconds;
    for (;;) {
      if (Count(match) >= count) return true;
      if (!Running() || Now() > deadline) return Count(match) >= count;
      Sleep(0.01);
    }
  }
  void Signal(int signalNumber) { kill(pid_, signalNumber); }
  // The station's workers: its children.
  std::vector<pid_t> Children() const {
    std::vector<pid_t> children;
    std::istringstream in(cli_test::Shell("pgrep -P " + std::to_string(pid_)));
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
  }
  // The exit code; -1 when it had to be killed after `seconds`.
  int Wait(double seconds) {
    const double deadline = Now() + seconds;
    while (Running()) {
      if (Now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exitCode_ = -1;
        break;
      }
      Sleep(0.01);
    }
    return exitCode_;
  }
  std::string Describe() const { return "--- stdout\n" + Out() + "--- stderr\n" + Err(); }

 private:
  static constexpr int kRunning = -2;

  bool Running() {
    if (exitCode_ != kRunning) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

  pid_t pid_ = -1;
  int exitCode_ = kRunning;
  std::string outPath_;
  std::string errPath_;
};

std::function<bool(const json&)> Is(const std::string& event, const std::string& slot = "") {
  return [event, slot](const json& e) {
    return e.value("event", "") == event && (slot.empty() || e.value("slot", "") == slot);
  };
}

json Last(const Station& station, const std::string& event, const std::string& slot) {
  json found;
  for (const json& e : station.Events()) {
    if (Is(event, slot)(e)) found = e;
  }
  return found;
}

// A folder of sockets: a link made is a unit plugged in, a link removed a unit pulled.
class Sockets {
 public:
  Sockets() : path_(TempPath("sockets")) { mkdir(path_.c_str(), 0755); }
  ~Sockets() {
    for (const std::string& name : made_) unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void Plug(const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (path_ + "/" + name).c_str()), 0) << name;
    made_.insert(name);
  }
  void Pull(const std::string& name) {
    ASSERT_EQ(unlink((path_ + "/" + name).c_str()), 0) << name;
    made_.erase(name);
  }

 private:
  std::string path_;
  std::set<std::string> made_;
};

std::vector<json> LogLines(const std::string& path) {
  return JsonLines(cli_test::ReadFile(path));
}

std::unique_ptr<SimProcess> Sim(std::vector<std::string> options) {
  options.insert(options.end(), {"--completion-delay", "0"});
  auto sim = std::make_unique<SimProcess>(options);
  EXPECT_FALSE(sim->SlavePath().empty()) << sim->Stderr();
  return sim;
}

int Sessions(SimProcess& sim) {
  const std::optional<json> report = sim.Report();
  return report ? report->value("download_sessions", -1) : -1;
}

// --- tests -------------------------------------------------------------------------------------

// Two units at once, one of them failing; beside them entries that are no serial port, one there
// from the start: they are shown and never opened.
TEST(StationFolder, WritesUnitsAsTheyArriveAndNeverOpensWhatIsNoPort) {
  auto good = Sim({"--answer", "ati3=UNIT GOOD"});
  auto failing = Sim({"--answer", "ati3=UNIT BAD", "--error-after", "5"});
  Sockets sockets;
  const std::string file = TempPath("not-a-port.txt");
  std::ofstream(file) << "text\n";
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN), 0);
  sockets.Plug("early-file", file);
  const std::string log = TempPath("two.jsonl");

  Station station(
      {"--json", "--log", log, "--image", kSmallImage, "--image-version", "1.23", sockets.path()});
  ASSERT_TRUE(station.WaitFor(Is("plugged", "early-file"), 10)) << station.Describe();
  sockets.Plug("null", "/dev/null");
  sockets.Plug("dangling", TempPath("nothing-here"));
  sockets.Plug("a", good->SlavePath());
  sockets.Plug("b", failing->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended"), 20, 2)) << station.Describe();
  Sleep(0.3);
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143) << station.Describe();

  const json a = Last(station, "ended", "a");
  EXPECT_EQ(a.value("result", ""), "ok") << a;
  EXPECT_EQ(a.value("info", ""), "UNIT GOOD") << a;
  EXPECT_EQ(a.value("records_sent", 0), kSmallRecords) << a;
  const json b = Last(station, "ended", "b");
  EXPECT_EQ(b.value("result", ""), "failed") << b;
  EXPECT_EQ(b.value("failure_code", 0), 9) << b;
  for (const std::string slot : {"early-file", "null", "dangling"}) {
    EXPECT_EQ(Last(station, "plugged", slot).value("serial_port", true), false) << slot;
    EXPECT_EQ(station.Count(Is("arrived", slot)) + station.Count(Is("started", slot)), 0) << slot;
  }
  char events[4096];
  EXPECT_LE(read(watch, events, sizeof events), 0) << "the file was opened";
  close(watch);
  const json stopped = Last(station, "stopped", "");
  EXPECT_EQ(stopped.value("exit_code", 0), 143);
  EXPECT_EQ(stopped.value("signal", 0), SIGTERM);
  EXPECT_EQ(stopped["tally"]["ok"], 1) << stopped;
  EXPECT_EQ(stopped["tally"]["failed"], 1) << stopped;
  EXPECT_EQ(stopped["tally"]["failed_by_code"], json({{"009", 1}})) << stopped;
  ExpectProgressOncePerPercent(station.Events());

  const std::vector<json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u) << cli_test::ReadFile(log);
  std::map<std::string, json> bySlot;
  for (const json& line : lines) bySlot[line.value("slot", "")] = line;
  EXPECT_EQ(bySlot["a"].value("result", ""), "ok");
  EXPECT_EQ(bySlot["a"].value("version", ""), "1.23");
  EXPECT_EQ(bySlot["a"].value("port", ""), sockets.path() + "/a");
  EXPECT_EQ(bySlot["b"].value("result", ""), "failed");
  EXPECT_EQ(bySlot["b"].value("failure_code", 0), 9);
}

// A unit that stays in its socket is written once; pulled and put back, it is a new unit. Without
// a terminal and without --json: one line of text per event.
TEST(StationFolder, UnitLeftInItsSocketIsWrittenOnceAndAgainWhenPluggedAgain) {
  auto unit = Sim({"--keep-serving"});
  Sockets sockets;
  const std::string log = TempPath("again.jsonl");
  cli_test::Program station(
      {kCli, "--station", "--log", log, "--image", kSmallImage, sockets.path()}, false);
  ASSERT_TRUE(station.WaitForOutput("station: watching " + sockets.path(), 10));
  sockets.Plug("socket-1", unit->SlavePath());
  ASSERT_TRUE(station.WaitForOutput("socket-1: unit 1: ok", 20));
  EXPECT_TRUE(station.WaitForOutput("socket-1: unit plugged in\n", 0));
  EXPECT_TRUE(station.WaitForOutput("socket-1: unit arrived: Q-VARD Q-57TM3, Q57TM3 FW", 0));
  // It still answers (--keep-serving), and stays: nothing more is written to it.
  Sleep(3);
  EXPECT_EQ(Sessions(*unit), 1);
  EXPECT_FALSE(station.WaitForOutput("unit 2", 0));
  sockets.Pull("socket-1");
  ASSERT_TRUE(station.WaitForOutput("socket-1: unit removed\n", 10));
  sockets.Plug("socket-1", unit->SlavePath());
  ASSERT_TRUE(station.WaitForOutput("socket-1: unit 2: ok", 20));
  station.Signal(SIGINT);
  const cli_test::CliResult r = station.Finish(10);

  EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("station stopped \\(SIGINT\\) after 0:[0-9]{2}: "
                                                  "2 ok, 0 failed, 0 no answer\n")))
      << r.out;
  unit->Stop();
  EXPECT_EQ(Sessions(*unit), 2);
  const std::vector<json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const json& line : lines) {
    EXPECT_EQ(line.value("result", ""), "ok");
    EXPECT_EQ(line.value("slot", ""), "socket-1");
  }
}

// Pulled in the middle of its records: that unit's run fails with 012, the other goes on.
TEST(StationFolder, UnitPulledDuringItsRunFailsWith012Alone) {
  auto paced = Sim({"--pace"});
  auto quick = Sim({});
  Sockets sockets;
  const std::string log = TempPath("pulled.jsonl");
  Station station({"--json", "--log", log, sockets.path()});
  sockets.Plug("slow", paced->SlavePath());
  sockets.Plug("fast", quick->SlavePath());
  ASSERT_TRUE(station.WaitFor(
      [](const json& e) { return Is("progress", "slow")(e) && e.value("records_sent", 0) > 100; },
      20))
      << station.Describe();
  sockets.Pull("slow");
  ASSERT_TRUE(station.WaitFor(Is("ended"), 20, 2)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);

  EXPECT_EQ(Last(station, "removed", "slow").value("during_run", false), true);
  const json slow = Last(station, "ended", "slow");
  EXPECT_EQ(slow.value("result", ""), "failed") << slow;
  EXPECT_EQ(slow.value("failure_code", 0), 12) << slow;
  EXPECT_LT(slow.value("records_sent", kFirmwareRecords), kFirmwareRecords) << slow;
  const json fast = Last(station, "ended", "fast");
  EXPECT_EQ(fast.value("result", ""), "ok") << fast;
  EXPECT_EQ(fast.value("records_sent", 0), kFirmwareRecords) << fast;
  paced->Stop();
  EXPECT_EQ(paced->Report()->value("ack_received", true), false);
  const std::vector<json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const json& line : lines) {
    if (line.value("slot", "") == "slow") {
      EXPECT_EQ(line.value("failure_code", 0), 12) << line;
      EXPECT_EQ(line.value("note", ""), "the unit was removed during its run") << line;
      EXPECT_EQ(line.value("port", ""), sockets.path() + "/slow") << line;
      EXPECT_GT(line.value("records_sent", 0), 100) << line;
    } else {
      EXPECT_EQ(line.value("result", ""), "ok") << line;
    }
  }
}

// Twenty units through four sockets, five each, all at the same time: twenty log lines, each unit
// written once. Then the folder itself goes: the station says so and stops.
TEST(StationFolder, TwentyPlugPullCyclesAreTwentyLogLinesAndAFolderRemovedStopsIt) {
  constexpr int kSockets = 4;
  constexpr int kRounds = 5;
  std::vector<std::unique_ptr<SimProcess>> units;
  for (int i = 0; i < kSockets; ++i) units.push_back(Sim({"--keep-serving"}));
  const std::string folder = TempPath("cycles");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string log = TempPath("cycles.jsonl");
  Station station({"--json", "--log", log, "--image", kSmallImage, folder});
  ASSERT_TRUE(station.WaitFor(Is("station"), 10));
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kSockets; ++i) {
      ASSERT_EQ(
          symlink(units[i]->SlavePath().c_str(), (folder + "/socket-" + std::to_string(i)).c_str()),
          0);
    }
    ASSERT_TRUE(station.WaitFor(Is("ended"), 30, kSockets * (round + 1))) << station.Describe();
    for (int i = 0; i < kSockets; ++i) unlink((folder + "/socket-" + std::to_string(i)).c_str());
    ASSERT_TRUE(station.WaitFor(Is("removed"), 10, kSockets * (round + 1))) << station.Describe();
  }
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  EXPECT_EQ(station.Wait(10), 1) << station.Describe();
  EXPECT_TRUE(station.Err().find(folder + ": the folder was removed: the station stops") !=
              std::string::npos)
      << station.Err();
  const json stopped = Last(station, "stopped", "");
  EXPECT_EQ(stopped.value("reason", ""), "folder-removed") << stopped;
  EXPECT_EQ(stopped["tally"]["ok"], kSockets * kRounds) << stopped;

  const std::vector<json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSockets * kRounds));
  std::map<std::string, int> perSlot;
  for (const json& line : lines) {
    EXPECT_EQ(line.value("result", ""), "ok") << line;
    EXPECT_EQ(line.value("records_sent", 0), kSmallRecords) << line;
    ++perSlot[line.value("slot", "")];
  }
  for (int i = 0; i < kSockets; ++i) {
    EXPECT_EQ(perSlot["socket-" + std::to_string(i)], kRounds) << i;
    units[i]->Stop();
    EXPECT_EQ(Sessions(*units[i]), kRounds) << i;
  }
}

// SIGTERM in the middle of two runs: both are interrupted, their ports closed and logged.
TEST(StationFolder, SigtermInterruptsEveryRunAndLogsIt) {
  auto first = Sim({"--pace"});
  auto second = Sim({"--pace"});
  Sockets sockets;
  const std::string log = TempPath("sigterm.jsonl");
  Station station({"--json", "--log", log, sockets.path()});
  sockets.Plug("one", first->SlavePath());
  sockets.Plug("two", second->SlavePath());
  for (const char* slot : {"one", "two"}) {
    ASSERT_TRUE(station.WaitFor(
        [slot](const json& e) { return Is("progress", slot)(e) && e.value("records_sent", 0) > 0; },
        20))
        << station.Describe();
  }
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(15), 143) << station.Describe();

  for (const char* slot : {"one", "two"}) {
    EXPECT_EQ(Last(station, "ended", slot).value("result", ""), "interrupted") << slot;
  }
  EXPECT_EQ(Last(station, "stopped", "")["tally"]["interrupted"], 2);
  for (SimProcess* sim : {first.get(), second.get()}) {
    sim->Stop();
    EXPECT_GE(sim->Report()->value("host_closes", 0), 2) << "the probe's and the run's";
    EXPECT_EQ(sim->Report()->value("ack_received", true), false);
  }
  const std::vector<json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const json& line : lines) {
    EXPECT_EQ(line.value("result", ""), "interrupted") << line;
    EXPECT_EQ(line.value("signal", 0), SIGTERM) << line;
    EXPECT_GT(line.value("records_sent", 0), 0) << line;
  }
}

// A worker that does not stop (held here by SIGSTOP) is ended by a second signal; its run is
// logged by the station.
TEST(StationFolder, SecondSignalEndsAWorkerThatDoesNotStop) {
  auto paced = Sim({"--pace"});
  Sockets sockets;
  const std::string log = TempPath("second.jsonl");
  Station station({"--json", "--log", log, sockets.path()});
  sockets.Plug("socket", paced->SlavePath());
  ASSERT_TRUE(station.WaitFor(
      [](const json& e) { return Is("progress", "socket")(e) && e.value("records_sent", 0) > 0; },
      20))
      << station.Describe();
  const std::vector<pid_t> workers = station.Children();
  ASSERT_EQ(workers.size(), 1u);
  kill(workers[0], SIGSTOP);
  station.Signal(SIGTERM);
  Sleep(1);
  EXPECT_EQ(station.Count(Is("stopped")), 0) << "the held worker keeps the station";
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(10), 130) << "128 + the second signal, as with --each";

  const json ended = Last(station, "ended", "socket");
  EXPECT_EQ(ended.value("result", ""), "interrupted") << ended;
  EXPECT_EQ(ended.value("note", ""), "ended at once by a second signal") << ended;
  const std::vector<json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("result", ""), "interrupted") << lines[0];
  EXPECT_EQ(lines[0].value("signal", 0), SIGTERM) << lines[0];
  EXPECT_EQ(lines[0].value("slot", ""), "socket") << lines[0];
}

// The event stream is UTF-8 JSON whatever the locale's encoding: a unit's Japanese answer stays as
// it came, under a locale whose texts are EUC-JP.
TEST(StationFolder, JsonEventsStayUtf8UnderAnotherEncoding) {
  const std::string info = "ユニット 甲 57000123";
  auto unit = Sim({"--answer", "ati3=" + info});
  Sockets sockets;
  sockets.Plug("socket", unit->SlavePath());
  Station station({"--json", "--image", kSmallImage, sockets.path()}, {"LANG=ja_JP.eucJP"});
  ASSERT_TRUE(station.WaitFor(Is("ended", "socket"), 20)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  EXPECT_EQ(Last(station, "arrived", "socket").value("info", ""), info) << station.Out();
  EXPECT_EQ(Last(station, "ended", "socket").value("info", ""), info) << station.Out();
}

// The station killed outright: its workers end with it (their runs stopped at once) and still
// log their runs, each with its slot.
TEST(StationFolder, RunsOfAStationKilledOutrightAreStillLogged) {
  auto paced = Sim({"--pace"});
  Sockets sockets;
  const std::string log = TempPath("killed.jsonl");
  Station station({"--json", "--log", log, sockets.path()});
  sockets.Plug("socket", paced->SlavePath());
  ASSERT_TRUE(station.WaitFor(
      [](const json& e) { return Is("progress", "socket")(e) && e.value("records_sent", 0) > 0; },
      20))
      << station.Describe();
  station.Signal(SIGKILL);
  station.Wait(5);
  std::vector<json> lines;
  for (const double deadline = Now() + 5; lines.empty() && Now() < deadline; Sleep(0.05)) {
    lines = LogLines(log);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("result", ""), "interrupted") << lines[0];
  EXPECT_EQ(lines[0].value("slot", ""), "socket") << lines[0];
  EXPECT_GT(lines[0].value("records_sent", 0), 0) << lines[0];
}

// Fixed ports: units switched on at different times are each found by a later probe and written
// once; a unit switched off is gone after 3 s, and switched on again it is a new unit.
TEST(StationPorts, UnitsSwitchedOnAtDifferentTimesAreEachWrittenOnce) {
  auto early = Sim({"--keep-serving", "--power-on-after", "1"});
  auto late = Sim({"--keep-serving", "--power-on-after", "3"});
  const std::string log = TempPath("ports.jsonl");
  Station station(
      {"--json", "--log", log, "--image", kSmallImage, early->SlavePath(), late->SlavePath()});
  ASSERT_TRUE(station.WaitFor(Is("ended"), 20, 2)) << station.Describe();
  const std::vector<json> events = station.Events();
  std::vector<std::string> arrivals;
  for (const json& e : events) {
    if (Is("arrived")(e)) arrivals.push_back(e.value("slot", ""));
  }
  EXPECT_EQ(arrivals, (std::vector<std::string>{early->SlavePath(), late->SlavePath()}));
  for (const json& e : events) {
    if (Is("ended")(e)) {
      EXPECT_EQ(e.value("result", ""), "ok") << e;
    }
  }
  // Both stay on and answer: neither is written again.
  Sleep(3.5);
  EXPECT_EQ(station.Count(Is("started")), 2);
  EXPECT_EQ(Sessions(*early), 1);
  EXPECT_EQ(Sessions(*late), 1);

  early->Signal(SIGUSR1);  // off
  ASSERT_TRUE(station.WaitFor(Is("removed", early->SlavePath()), 8)) << station.Describe();
  EXPECT_EQ(station.Count(Is("removed")), 1);
  early->Signal(SIGUSR2);  // on again: a new unit
  ASSERT_TRUE(station.WaitFor(Is("ended", early->SlavePath()), 20, 2)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  EXPECT_EQ(Last(station, "stopped", "")["tally"]["ok"], 3);
  EXPECT_EQ(LogLines(log).size(), 3u);
  EXPECT_EQ(Last(station, "station", "").value("source", ""), "ports");
}

struct BadStart {
  const char* name;
  std::vector<std::string> args;  // after the program; "@DIR" a folder, "@FILE" a plain file
  const char* error;
};

class StationArguments : public ::testing::TestWithParam<BadStart> {};

TEST_P(StationArguments, AreRefusedWithExitCode2) {
  const std::string folder = TempPath("folder");
  mkdir(folder.c_str(), 0755);
  const std::string file = TempPath("file.txt");
  std::ofstream(file) << "x";
  std::vector<std::string> argv = {kCli};
  for (const std::string& arg : GetParam().args) {
    argv.push_back(arg == "@DIR" ? folder : arg == "@FILE" ? file : arg);
  }
  const cli_test::CliResult r = cli_test::RunProgram(argv, 10);
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_TRUE(r.err.find(GetParam().error) != std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationArguments,
    ::testing::Values(
        BadStart{"MissingFolder", {"--station", "/nonexistent/by-path"}, "No such file"},
        BadStart{"PlainFile", {"--station", "@FILE"}, "is not a serial port"},
        BadStart{"FolderAmongPorts", {"--station", "@DIR", "/dev/null"}, "given alone"},
        BadStart{"NotAPortAmongPorts", {"--station", "/dev/null"}, "is not a serial port"},
        BadStart{"NothingGiven", {"--station"}, "no port given"},
        BadStart{"JsonAlone", {"--json", "@DIR"}, "--json goes with --station"},
        BadStart{"WithEach", {"--station", "--each", "@DIR"}, "--station takes neither"},
        BadStart{"WorkersSlotFromAUser", {"--worker-slot", "x", "@DIR"}, "unknown option"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(StationArguments, HelpNamesTheStationAndItsOptions) {
  const cli_test::CliResult r = cli_test::RunProgram({kCli, "--help"}, 10);
  EXPECT_EQ(r.exitCode, 0);
  for (const char* part : {"q57tm3dl-cli --station [OPTION]... FOLDER | PORT...\n", "  --station ",
                           "/dev/serial/by-path", "  --json "}) {
    EXPECT_TRUE(r.out.find(part) != std::string::npos) << part << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("--worker-slot"), std::string::npos) << r.out;
}

// On a terminal: the header with the tally and a row per slot, redrawn in place.
TEST(StationTerminal, RowsAreRedrawnInPlaceUnderTheTally) {
  auto unit = Sim({"--answer", "ati3=UNIT ON SCREEN"});
  Sockets sockets;
  sockets.Plug("front-left", unit->SlavePath());
  cli_test::Program station({kCli, "--station", "--image", kSmallImage, sockets.path()}, true);
  ASSERT_TRUE(station.WaitForOutput("remove the unit", 20));
  ASSERT_TRUE(station.WaitForOutput("1 ok, 0 failed, 0 no answer", 5));
  station.Signal(SIGINT);
  const cli_test::CliResult r = station.Finish(10);
  EXPECT_EQ(r.exitCode, 130) << r.out;
  EXPECT_TRUE(r.out.find("\033[2A") != std::string::npos) << "header and row redrawn: " << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("front-left +remove the unit +\\[#+\\] 100% .*UNIT ON SCREEN +ok")))
      << r.out;
  EXPECT_TRUE(r.out.find("station stopped (SIGINT)") != std::string::npos) << r.out;
}

}  // namespace
}  // namespace station_test
