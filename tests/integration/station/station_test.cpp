// q57tm3dl-cli --station against simulators on pseudo-terminals. Units are plugged in and pulled
// by making and removing links to the simulators' terminals in a temporary folder; on fixed
// ports the simulators' power is switched (--power-on-after, SIGUSR1 off, SIGUSR2 on). Most runs
// use --json and follow the event stream; every event seen is checked against the documented
// schema.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/cli/cli_harness.h"
#include "tests/integration/station/pg_cluster.h"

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

// Made once: a test checks every event of a shift, and a pattern built for each is most of a
// sanitizer build's time.
const std::regex kRunIdPattern(
    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
const std::regex kTimePattern(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
const std::regex kFailureCodePattern(R"(\d{3}|none)");

bool IsRunId(const json& e) {
  return std::regex_match(e.value("run_id", ""), kRunIdPattern);
}

// The words of a slot's state, as the tile and /metrics have them.
const std::set<std::string> kStateWords = {"waiting", "identifying", "writing",     "ok",
                                           "failed",  "no-device",   "interrupted", "not-a-port",
                                           "empty",   "unavailable", "alias"};

// The events the station makes of a slot: each says the slot's state after it.
const std::set<std::string> kStateEvents = {"slot",     "plugged",     "arrived",   "renamed",
                                            "alias",    "unavailable", "available", "started",
                                            "progress", "ended",       "removed"};

void ExpectFields(const json& e, std::set<std::string> required, std::set<std::string> optional) {
  required.insert({"event", "time"});
  if (kStateEvents.count(e.value("event", "")) != 0) {
    required.insert("state");
    EXPECT_EQ(kStateWords.count(e.value("state", "")), 1u) << e;
  }
  if (e.contains("slot")) optional.insert("label");
  for (const std::string& key : required) EXPECT_TRUE(e.contains(key)) << key << " in " << e;
  for (const auto& [key, value] : e.items()) {
    EXPECT_TRUE(required.count(key) + optional.count(key) > 0) << "unknown " << key << " in " << e;
  }
}

void ExpectSchema(const json& e) {
  ASSERT_TRUE(e.is_object()) << "not a JSON object: " << e;
  ASSERT_TRUE(IsText(e, "event")) << e;
  EXPECT_TRUE(std::regex_match(e.value("time", ""), kTimePattern)) << e;
  const std::string event = e["event"];
  if (event != "station" && event != "stopped" && event != "stopping" &&
      event != "output_dropped" && event != "line_store" && event != "recording") {
    EXPECT_TRUE(IsText(e, "slot")) << e;
  }
  if (event == "station") {
    ExpectFields(e, {"source", "folder", "version", "image_sha256", "records_total", "dashboard"},
                 {});
    EXPECT_TRUE(e.value("source", "") == "folder" || e.value("source", "") == "ports") << e;
    EXPECT_TRUE(IsTextOrNull(e, "folder") && IsText(e, "version") &&
                IsTextOrNull(e, "image_sha256") && IsInt(e, "records_total") &&
                IsTextOrNull(e, "dashboard"))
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
    ExpectFields(e, {"slot", "unit", "run_id", "port"}, {});
    EXPECT_GE(e.value("unit", 0), 1) << e;
    EXPECT_TRUE(IsRunId(e)) << e;
    EXPECT_EQ(e.value("state", ""), "identifying") << e;
  } else if (event == "progress") {
    ExpectFields(e,
                 {"slot", "unit", "run_id", "percent", "activity", "records_sent", "records_total",
                  "bytes_per_second", "seconds_left"},
                 {});
    EXPECT_TRUE(IsRunId(e) && IsText(e, "activity")) << e;
    EXPECT_TRUE(IsInt(e, "unit") && IsInt(e, "percent") && IsInt(e, "records_sent") &&
                IsInt(e, "records_total"))
        << e;
    EXPECT_TRUE(e["bytes_per_second"].is_number() || e["bytes_per_second"].is_null()) << e;
    EXPECT_GE(e.value("percent", -1), 0) << e;
    EXPECT_LE(e.value("percent", 101), 100) << e;
    // Writing from the download-mode command on, whatever the run's end.
    const std::set<std::string> writing = {"download-mode", "sending", "completing", "finished",
                                           "stopped"};
    EXPECT_EQ(e.value("state", ""),
              writing.count(e.value("activity", "")) != 0 ? "writing" : "identifying")
        << e;
  } else if (event == "ended") {
    ExpectFields(e,
                 {"slot", "unit", "run_id", "result", "failure_code", "ident", "info", "serial",
                  "records_sent", "records_total", "seconds", "run"},
                 {"note", "firmware"});
    EXPECT_TRUE(IsRunId(e)) << e;
    EXPECT_TRUE(IsTextOrNull(e, "serial")) << e;
    // The run as the log keeps it, the same values.
    ASSERT_TRUE(e["run"].is_object()) << e;
    for (const char* key :
         {"run_id", "result", "failure_code", "ident", "info", "serial", "records_sent"}) {
      EXPECT_EQ(e["run"][key], e[key]) << key << " in " << e;
    }
    const std::string result = e.value("result", "");
    EXPECT_TRUE(result == "ok" || result == "failed" || result == "no-device" ||
                result == "interrupted")
        << e;
    EXPECT_TRUE(IsInt(e, "unit") && IsIntOrNull(e, "failure_code") && IsTextOrNull(e, "ident") &&
                IsTextOrNull(e, "info") && IsInt(e, "records_sent") && IsInt(e, "records_total") &&
                e["seconds"].is_number())
        << e;
    if (result != "failed") {
      EXPECT_TRUE(e["failure_code"].is_null()) << e;
    }
    if (e.contains("note")) {
      EXPECT_TRUE(IsText(e, "note")) << e;
    }
  } else if (event == "removed") {
    ExpectFields(e, {"slot", "during_run"}, {});
    EXPECT_TRUE(e["during_run"].is_boolean()) << e;
  } else if (event == "renamed") {
    ExpectFields(e, {"slot", "from"}, {});
    EXPECT_TRUE(IsText(e, "from")) << e;
  } else if (event == "dropped") {
    ExpectFields(e, {"slot"}, {});
  } else if (event == "unavailable") {
    ExpectFields(e, {"slot", "reason", "detail"}, {});
    EXPECT_TRUE(IsText(e, "reason") && IsTextOrNull(e, "detail")) << e;
  } else if (event == "available") {
    ExpectFields(e, {"slot"}, {});
  } else if (event == "alias") {
    ExpectFields(e, {"slot", "of"}, {});
    EXPECT_TRUE(IsText(e, "of")) << e;
  } else if (event == "log_line_lost") {
    ExpectFields(e, {"slot", "run_id", "path", "reason"}, {});
    EXPECT_TRUE(IsText(e, "path") && IsText(e, "reason")) << e;
  } else if (event == "record_lost") {
    ExpectFields(e, {"slot", "run_id", "path", "reason"}, {});
    EXPECT_TRUE(IsText(e, "run_id") && IsText(e, "path") && IsText(e, "reason")) << e;
  } else if (event == "line_store") {
    ExpectFields(e, {"waiting", "reason", "set_aside"}, {});
    EXPECT_TRUE(IsInt(e, "waiting") && IsTextOrNull(e, "reason") && IsInt(e, "set_aside")) << e;
    EXPECT_GE(e.value("waiting", -1), 0) << e;
  } else if (event == "recording") {
    ExpectFields(e, {"taking_units", "reason", "store_waiting", "log_waiting"}, {});
    EXPECT_TRUE(e["taking_units"].is_boolean() && IsTextOrNull(e, "reason") &&
                IsInt(e, "store_waiting") && IsInt(e, "log_waiting"))
        << e;
    EXPECT_EQ(e["reason"].is_null(), e.value("taking_units", false)) << e;
  } else if (event == "output_dropped") {
    ExpectFields(e, {"what", "count"}, {});
    EXPECT_TRUE(IsText(e, "what") && IsInt(e, "count")) << e;
  } else if (event == "stopping") {
    ExpectFields(e, {"reason", "signal"}, {});
    EXPECT_TRUE(IsText(e, "reason") && IsIntOrNull(e, "signal")) << e;
  } else if (event == "stopped") {
    ExpectFields(e, {"reason", "signal", "exit_code", "tally"}, {});
    EXPECT_TRUE(IsText(e, "reason") && IsIntOrNull(e, "signal") && IsInt(e, "exit_code")) << e;
    const json& tally = e["tally"];
    for (const char* key :
         {"ok", "failed", "no_answer", "interrupted", "store_waiting", "log_waiting"}) {
      EXPECT_TRUE(IsInt(tally, key)) << key << " in " << e;
    }
    // Units per hour: null until the shift is long enough for a rate.
    EXPECT_TRUE((tally["units_per_hour"].is_number() || tally["units_per_hour"].is_null()) &&
                tally["seconds"].is_number())
        << e;
    ASSERT_TRUE(tally["failed_by_code"].is_object()) << e;
    for (const auto& [code, units] : tally["failed_by_code"].items()) {
      EXPECT_TRUE(std::regex_match(code, kFailureCodePattern)) << e;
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

// Where the stations of this test program keep their locks: one folder for all of them, so that
// two stations of a test see each other.
std::string LockFolder() {
  static const std::string folder = [] {
    const std::string path = TempPath("locks");
    mkdir(path.c_str(), 01777);
    chmod(path.c_str(), 01777);
    return path;
  }();
  return folder;
}

// Where the stations keep their default store of runs: a folder of this test program's, which
// any user may write (a test runs the station as nobody).
std::string StateFolder() {
  static const std::string folder = [] {
    const std::string path = TempPath("state");
    mkdir(path.c_str(), 01777);
    chmod(path.c_str(), 01777);
    return path;
  }();
  return folder;
}

struct StationStart {
  std::vector<std::string> environment;  // "NAME=VALUE"
  int stdoutFd = -1;                     // instead of a file the test reads
  std::string user;                      // run as this user and group id (setpriv), not root
};

class Station {
 public:
  // `locale`: "NAME=VALUE" settings of the locale; none by default.
  explicit Station(const std::vector<std::string>& args,
                   const std::vector<std::string>& locale = {})
      : Station(args, StationStart{locale, -1, {}}) {}

  Station(const std::vector<std::string>& args, const StationStart& start) {
    outPath_ = TempPath("station-out.txt");
    errPath_ = TempPath("station-err.txt");
    std::vector<std::string> argv = {kCli, "--station"};
    if (!start.user.empty()) {
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + start.user,
                                 "--regid=" + start.user, "--clear-groups"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string lockFolder = "Q57TM3DL_LOCK_DIR=" + LockFolder();
    const std::string stateFolder = "XDG_STATE_HOME=" + StateFolder();
    pid_ = fork();
    if (pid_ == 0) {
      const int out = start.stdoutFd >= 0
                          ? start.stdoutFd
                          : open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        unsetenv(name);
      }
      putenv(const_cast<char*>(lockFolder.c_str()));
      putenv(const_cast<char*>(stateFolder.c_str()));
      unsetenv("STATE_DIRECTORY");
      for (const std::string& entry : start.environment) {
        putenv(const_cast<char*>(entry.c_str()));
      }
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
  // The whole lines written so far. Each is read and parsed once: a test waits on a growing
  // stream of events, and parsing all of it at every look kept a core busy.
  const std::vector<json>& Events() const {
    std::ifstream in(outPath_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::ostringstream more;
    more << in.rdbuf();
    read_ += more.str().size();
    partial_ += more.str();
    for (std::size_t end = partial_.find('\n'); end != std::string::npos;
         end = partial_.find('\n')) {
      events_.push_back(json::parse(partial_.substr(0, end), nullptr, false));
      partial_.erase(0, end + 1);
    }
    return events_;
  }
  int Count(const std::function<bool(const json&)>& match) const {
    int count = 0;
    for (const json& e : Events()) count += match(e) ? 1 : 0;
    return count;
  }
  // Waits until `count` events match; false when the time ran out or the station ended first.
  bool WaitFor(const std::function<bool(const json&)>& match, double seconds, int count = 1) {
    return WaitUntil([&] { return Count(match) >= count; }, seconds);
  }
  // Waits until `done` holds; false when the time ran out or the station ended first.
  bool WaitUntil(const std::function<bool()>& done, double seconds) {
    const double deadline = Now() + seconds;
    for (;;) {
      if (done()) return true;
      if (!Running() || Now() > deadline) return done();
      Sleep(0.01);
    }
  }
  void Signal(int signalNumber) { kill(pid_, signalNumber); }
  pid_t Pid() const { return pid_; }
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
  mutable std::size_t read_ = 0;  // bytes of stdout taken into events_ or partial_
  mutable std::string partial_;   // a line not yet whole
  mutable std::vector<json> events_;
};

// For a station run as a plain program: the locks and the default store of runs of this test
// program's, never the machine's (where another program's tests may have left a newer schema).
cli_test::Locale OwnFolders() {
  return {"Q57TM3DL_LOCK_DIR=" + LockFolder(), "XDG_STATE_HOME=" + StateFolder()};
}

std::function<bool(const json&)> Is(const std::string& event, const std::string& slot = "") {
  return [event, slot](const json& e) {
    return e.value("event", "") == event && (slot.empty() || e.value("slot", "") == slot);
  };
}

// The last such event; an empty object before the first (so a wait's test can ask it for values).
json Last(const Station& station, const std::string& event, const std::string& slot) {
  json found = json::object();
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
  void Rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(rename((path_ + "/" + from).c_str(), (path_ + "/" + to).c_str()), 0) << from;
    made_.erase(from);
    made_.insert(to);
  }
  // As people re-point a link: coreutils' ln makes a temporary name and renames it over.
  void Repoint(const std::string& name, const std::string& target) {
    ASSERT_EQ(std::system(("ln -sfn '" + target + "' '" + path_ + "/" + name + "'").c_str()), 0);
    made_.insert(name);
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

// --- the store of runs -------------------------------------------------------------------------

// The runs a store holds, as --history gives them to programs.
std::vector<json> StoreRows(const std::string& store, std::vector<std::string> filter = {},
                            bool line = false) {
  std::vector<std::string> argv = {kCli,  "--history", line ? "--line-store" : "--store",
                                   store, "--format",  "json"};
  argv.insert(argv.end(), filter.begin(), filter.end());
  const cli_test::CliResult r = cli_test::RunProgram(argv, 10);
  EXPECT_TRUE(r.exitCode == 0 || (r.exitCode == 1 && r.out.empty())) << r.err;
  return JsonLines(r.out);
}

// "2026-12-17T08:03:12.012+09:00" as UTC: "2026-12-16T23:03:12.012Z".
std::string Utc(const std::string& time) {
  tm parts{};
  int millis = 0;
  int zoneHours = 0;
  int zoneMinutes = 0;
  char sign = '+';
  if (std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis, &sign,
                  &zoneHours, &zoneMinutes) != 10) {
    return "unreadable " + time;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const int offset = (sign == '-' ? -1 : 1) * (zoneHours * 3600 + zoneMinutes * 60);
  const time_t utc = timegm(&parts) - offset;
  tm out{};
  gmtime_r(&utc, &out);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", out.tm_year + 1900,
                out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec, millis);
  return text;
}

// A run's row holds what its log line holds, field by field.
void ExpectRowIsLogLine(const json& row, const json& line) {
  const auto of = [&line](const char* key) { return line.contains(key) ? line[key] : json(); };
  for (const char* key :
       {"run_id", "slot", "label", "port", "candidates", "ident", "info", "image_sha256",
        "records_total", "records_sent", "result", "failure_code", "firmware", "signal", "note"}) {
    EXPECT_EQ(row[key], of(key)) << key << "\n" << row << "\n" << line;
  }
  EXPECT_EQ(row["image_version"], line["version"]) << row;
  EXPECT_EQ(row["started_at"], Utc(line.value("time", ""))) << row;
  for (const char* stage : {"detection", "transfer", "completion", "total"}) {
    EXPECT_EQ(row[std::string(stage) + "_seconds"], line["seconds"][stage]) << stage << row;
  }
  EXPECT_TRUE(row["ended_at"].is_string() && row["ended_at"] >= row["started_at"]) << row;
  EXPECT_TRUE(row["program_version"].is_string()) << row;
}

// Every run of the log is in the store once and equal to its line, and nothing else is.
void ExpectStoreIsLog(const std::string& store, const std::string& log, bool ofLine = false) {
  const std::vector<json> rows = StoreRows(store, {}, ofLine);
  const std::vector<json> lines = LogLines(log);
  ASSERT_EQ(rows.size(), lines.size()) << cli_test::ReadFile(log);
  std::map<std::string, json> byId;
  for (const json& row : rows) byId[row.value("run_id", "")] = row;
  ASSERT_EQ(byId.size(), rows.size());
  for (const json& line : lines) {
    ASSERT_EQ(byId.count(line.value("run_id", "")), 1u) << line;
    ExpectRowIsLogLine(byId[line.value("run_id", "")], line);
  }
}

// A database of its own in the shared cluster; empty when there is no PostgreSQL here.
std::string LineDatabase(const std::string& name, const std::string& owner = "") {
  PgCluster& cluster = SharedCluster();
  if (!cluster.Problem().empty()) {
    ADD_FAILURE() << "no PostgreSQL cluster: " << cluster.Problem();
    return {};
  }
  EXPECT_EQ(
      cluster.Sql("postgres", "CREATE DATABASE " + name + (owner.empty() ? "" : " OWNER " + owner)),
      "");
  return cluster.Conninfo(name);
}

// Waits until the station says nothing waits for the line and the line takes the runs, counted
// after the last run ended (each run's end is followed by a count).
bool LineCaughtUp(Station& station, double seconds) {
  return station.WaitUntil(
      [&station] {
        json last;
        for (const json& e : station.Events()) {
          if (Is("ended")(e)) last = json();
          if (Is("line_store")(e)) last = e;
        }
        return last.is_object() && last.value("waiting", -1) == 0 && last["reason"].is_null();
      },
      seconds);
}

// The same, once the line's database holds `runs` runs: the database first, so that a failure
// says which of the two fell short.
bool LineCaughtUp(Station& station, const std::string& database, int runs, double seconds) {
  const double deadline = Now() + seconds;
  const std::string count = std::to_string(runs);
  while (SharedCluster().Sql(database, "SELECT count(*) FROM runs") != count) {
    if (Now() > deadline) {
      ADD_FAILURE() << "the line holds "
                    << SharedCluster().Sql(database, "SELECT count(*) FROM runs") << " runs, not "
                    << runs;
      return false;
    }
    Sleep(0.05);
  }
  return LineCaughtUp(station, std::max(1.0, deadline - Now()));
}

// One unit through slot `name`: plugged in, its run (the slot's `nth`) ended, pulled out again.
void WriteUnit(Station& station, Sockets& sockets, SimProcess& unit, int nth,
               const std::string& name = "a") {
  sockets.Plug(name, unit.SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended", name), 20, nth)) << station.Describe();
  sockets.Pull(name);
  ASSERT_TRUE(station.WaitFor(Is("removed", name), 10, nth)) << station.Describe();
}

// A backlog of `runs` runs in a store, as a long outage would have left it.
void MakeBacklog(const std::string& store, int runs, const std::vector<std::string>& extra = {}) {
  {
    Sockets sockets;
    Station station({"--json", "--store", store, sockets.path()});
    ASSERT_TRUE(station.WaitFor(Is("station"), 10));
    station.Signal(SIGTERM);
    station.Wait(10);
  }
  std::string statements;
  for (const std::string& statement : extra) statements += " \"" + statement + "\"";
  const std::string made = cli_test::Shell(
      "python3 -c 'import sqlite3, sys, uuid\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "ids = [str(uuid.uuid4()) for _ in range(int(sys.argv[2]))]\n"
      "db.executemany(\"INSERT INTO runs (run_id, station, candidates, image_version, "
      "records_total, records_sent, result, started_at, ended_at, total_seconds, "
      "program_version) VALUES (?, \\x27st\\x27, \\x27[]\\x27, \\x271.10\\x27, 35, 35, "
      "\\x27ok\\x27, \\x272026-12-17T08:00:00.000Z\\x27, \\x272026-12-17T08:00:01.000Z\\x27, "
      "1.0123456789012345, \\x271.0.0\\x27)\", [(i,) for i in ids])\n"
      "db.executemany(\"INSERT INTO outbox (run_id) VALUES (?)\", [(i,) for i in ids])\n"
      "for statement in sys.argv[3:]: db.execute(statement)\n"
      "db.commit()\n"
      "print(\"made\")' '" +
      store + "' " + std::to_string(runs) + statements);
  ASSERT_EQ(made, "made\n");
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
  for (const std::string slot : {"null", "dangling"}) {
    ASSERT_TRUE(station.WaitFor(Is("plugged", slot), 10)) << slot << station.Describe();
  }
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
      {kCli, "--station", "--log", log, "--image", kSmallImage, sockets.path()}, false,
      OwnFolders());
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
  // Its run still ends: writing until then, and then an empty slot, not a result to take out.
  EXPECT_EQ(Last(station, "removed", "slow").value("state", ""), "writing");
  const json slow = Last(station, "ended", "slow");
  EXPECT_EQ(slow.value("result", ""), "failed") << slow;
  EXPECT_EQ(slow.value("failure_code", 0), 12) << slow;
  EXPECT_EQ(slow.value("state", ""), "empty") << slow;
  EXPECT_LT(slow.value("records_sent", kFirmwareRecords), kFirmwareRecords) << slow;
  const json fast = Last(station, "ended", "fast");
  EXPECT_EQ(fast.value("result", ""), "ok") << fast;
  EXPECT_EQ(fast.value("state", ""), "ok") << fast;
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
  const std::string store = TempPath("cycles.sqlite");
  std::vector<std::string> args = {"--json", "--log",   log,        "--store",
                                   store,    "--image", kSmallImage};
  const std::string lineStore = LineDatabase("twenty");
  if (!lineStore.empty()) args.insert(args.end(), {"--line-store", lineStore});
  args.push_back(folder);
  Station station(args);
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
  if (!lineStore.empty()) {
    EXPECT_TRUE(LineCaughtUp(station, "twenty", kSockets * kRounds, 20)) << station.Describe();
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
  ExpectStoreIsLog(store, log);
  if (!lineStore.empty()) {
    ExpectStoreIsLog(lineStore, log, true);
    EXPECT_EQ(Last(station, "stopped", "")["tally"]["line_waiting"], 0);
  }
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::vector<json> rows = StoreRows(store);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].value("station", ""), host) << "the host name by default";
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
  // pgrep may miss a process for a moment on a busy machine: asked again for up to 2 s.
  std::vector<pid_t> workers = station.Children();
  for (int i = 0; i < 20 && workers.empty(); ++i) {
    Sleep(0.1);
    workers = station.Children();
  }
  ASSERT_EQ(workers.size(), 1u);
  kill(workers[0], SIGSTOP);
  station.Signal(SIGTERM);
  // The second signal only once the first is taken: two signals pending together would be taken
  // in the order of their numbers, SIGINT first.
  ASSERT_TRUE(station.WaitFor(Is("stopping"), 10)) << station.Describe();
  EXPECT_FALSE(station.WaitFor(Is("stopped"), 1)) << "the held worker keeps the station";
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
  const std::string store = TempPath("killed.sqlite");
  Station station({"--json", "--log", log, "--store", store, sockets.path()});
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
  // Its worker records it after its line.
  for (const double deadline = Now() + 5; StoreRows(store).empty() && Now() < deadline;)
    Sleep(0.05);
  ExpectStoreIsLog(store, log);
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
  const std::string fifo = TempPath("store.fifo");
  unlink(fifo.c_str());
  mkfifo(fifo.c_str(), 0600);
  const std::string fresh = TempPath("new.jsonl");
  unlink(fresh.c_str());
  std::vector<std::string> argv = {kCli};
  for (const std::string& arg : GetParam().args) {
    argv.push_back(arg == "@DIR"    ? folder
                   : arg == "@FILE" ? file
                   : arg == "@FIFO" ? fifo
                   : arg == "@NEW"  ? fresh
                                    : arg);
  }
  // A refusal comes at once: the time bounds only a program that waits (a FIFO's open).
  const cli_test::CliResult r = cli_test::RunProgram(argv, 10, OwnFolders());
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_TRUE(r.err.find(GetParam().error) != std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // Nothing given is written over, nothing made beside a device.
  EXPECT_EQ(cli_test::ReadFile(file), "x");
  EXPECT_NE(access("/dev/null-journal", F_OK), 0);
  EXPECT_NE(access("/dev/null-wal", F_OK), 0);
  // A password never comes back in a message, however the string is spelt.
  EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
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
        BadStart{"WorkersSlotFromAUser", {"--worker-slot", "x", "@DIR"}, "unknown option"},
        BadStart{"WorkersRunIdFromAUser", {"--worker-run-id", "x", "@DIR"}, "unknown option"},
        BadStart{"ControllingTerminal", {"--station", "/dev/tty"}, "is not a serial port"},
        BadStart{"PtyMaster", {"--station", "/dev/ptmx"}, "is not a serial port"},
        BadStart{"Console", {"--station", "/dev/console"}, "is not a serial port"},
        BadStart{"LabelsWithoutStation", {"--labels", "@FILE", "@DIR"}, "--labels goes with"},
        BadStart{"LabelWithoutText", {"--station", "--labels", "@FILE", "@DIR"}, ":1: no label"},
        BadStart{
            "StoreNotSqlite", {"--station", "--store", "@FILE", "@DIR"}, "it is not a SQLite file"},
        BadStart{"StoreCannotBeMade",
                 {"--station", "--store", "/nonexistent/runs.sqlite", "@DIR"},
                 "cannot open the store /nonexistent/runs.sqlite"},
        BadStart{"HistoryWithPorts", {"--history", "@DIR"}, "--history takes no ports"},
        BadStart{"UnitWithoutHistory", {"--unit", "x", "@DIR"}, "go with --history"},
        BadStart{"SerialWithoutHistory",
                 {"--serial", "x", "@DIR"},
                 "--unit, --since, --until, --result, --serial and --format go with --history"},
        BadStart{"HistoryOfNoStore",
                 {"--history", "--store", "/nonexistent/runs.sqlite"},
                 "there is no store /nonexistent/runs.sqlite"},
        BadStart{"HistoryOfAFile", {"--history", "--store", "@FILE"}, "not a SQLite file"},
        BadStart{"PasswordInTheLine",
                 {"--station", "--line-store", "postgresql://st1:secret@line-db/line", "@DIR"},
                 "a password in the connection string is shown by ps"},
        BadStart{"LineWithoutStation",
                 {"--line-store", "dbname=line", "@DIR"},
                 "--line-store goes with --station or --history"},
        BadStart{"HistoryFormat",
                 {"--history", "--store", "@FILE", "--format", "xml"},
                 "give table, csv or json"},
        BadStart{"SerialPatternThatDoesNotCompile",
                 {"--station", "--serial-pattern", "SN ([0-9]+", "@DIR"},
                 "--serial-pattern 'SN ([0-9]+' cannot be used"},
        BadStart{"StoreIsAFifo", {"--station", "--store", "@FIFO", "@DIR"}, "it is a FIFO"},
        BadStart{"HistoryOfAFifo", {"--history", "--store", "@FIFO"}, "it is a FIFO"},
        BadStart{"StoreIsADevice", {"--station", "--store", "/dev/null", "@DIR"}, "it is a device"},
        BadStart{"HistoryOfADevice", {"--history", "--store", "/dev/null"}, "it is a device"},
        BadStart{"StoreIsAFolder", {"--station", "--store", "@DIR", "@DIR"}, "it is a folder"},
        BadStart{"StoreIsTheLog",
                 {"--station", "--log", "@FILE", "--store", "@FILE", "@DIR"},
                 "it is the result log"},
        BadStart{"StoreIsANewLog",
                 {"--station", "--log", "@NEW", "--store", "@NEW", "@DIR"},
                 "it is the result log"},
        BadStart{"MalformedUriWithAPassword",
                 {"--station", "--line-store", "postgresql://st1:secret@[line-db/line", "@DIR"},
                 "--line-store: cannot read the connection string"},
        BadStart{"MalformedStringWithAPassword",
                 {"--history", "--line-store", "host=line-db password secret"},
                 "--line-store: cannot read the connection string"}),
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
  cli_test::Program station({kCli, "--station", "--image", kSmallImage, sockets.path()}, true,
                            OwnFolders());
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

// --- one unit, written once ----------------------------------------------------------------------

std::vector<json> LinesOf(const std::string& log, const std::string& slot) {
  std::vector<json> lines;
  for (const json& line : LogLines(log)) {
    if (line.value("slot", "") == slot) lines.push_back(line);
  }
  return lines;
}

// A fixed port another program holds for a while after the unit's run says nothing of the unit:
// it stays, and is not written again.
TEST(StationOnce, BusyFixedPortAfterItsRunIsNoUnitGone) {
  auto unit = Sim({"--keep-serving"});
  Station station({"--json", "--image", kSmallImage, unit->SlavePath()});
  ASSERT_TRUE(station.WaitFor(Is("ended"), 20)) << station.Describe();
  const int holder = open(unit->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  Sleep(4.5);  // longer than the 3 s of silence that tell a unit has gone
  close(holder);
  Sleep(2);
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  EXPECT_EQ(station.Count(Is("started")), 1) << station.Describe();
  EXPECT_EQ(station.Count(Is("removed")), 0) << station.Describe();
  unit->Stop();
  EXPECT_EQ(Sessions(*unit), 1);
}

// One device under two names is one port: refused at the start.
TEST(StationOnce, TwoNamesOfOneFixedPortAreRefused) {
  auto unit = Sim({});
  std::string twice = unit->SlavePath();
  twice.insert(twice.rfind('/'), "/");  // /dev/pts//3
  const cli_test::CliResult r = cli_test::RunProgram(
      {kCli, "--station", "--image", kSmallImage, unit->SlavePath(), twice}, 10, OwnFolders());
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(unit->SlavePath()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(twice), std::string::npos) << r.err;
  EXPECT_LE(Sessions(*unit), 0);  // no session, or no report at all
}

// Two stations on one folder, or on one device: the second is turned away, naming the first.
TEST(StationOnce, ASecondStationIsRefusedWithTheHoldersPid) {
  auto unit = Sim({"--keep-serving"});
  Sockets sockets;
  sockets.Plug("a", unit->SlavePath());
  Station first({"--json", "--image", kSmallImage, sockets.path()});
  ASSERT_TRUE(first.WaitFor(Is("ended"), 20)) << first.Describe();
  const std::string pid = "PID " + std::to_string(first.Pid());
  for (const std::string& target : {sockets.path(), unit->SlavePath()}) {
    Station second({"--json", "--image", kSmallImage, target});
    EXPECT_EQ(second.Wait(10), 2) << target << second.Describe();
    EXPECT_NE(second.Err().find(pid), std::string::npos) << target << second.Describe();
  }
  // A second folder with another name of the same unit: shown as used by the first station.
  Sockets other;
  other.Plug("b", unit->SlavePath());
  Station second({"--json", "--image", kSmallImage, other.path()});
  ASSERT_TRUE(second.WaitFor(Is("unavailable", "b"), 10)) << second.Describe();
  EXPECT_EQ(Last(second, "unavailable", "b").value("detail", ""), pid);
  Sleep(1.5);
  second.Signal(SIGTERM);
  first.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(10), 143);
  EXPECT_EQ(first.Wait(10), 143);
  EXPECT_EQ(second.Count(Is("started")), 0) << second.Describe();
  unit->Stop();
  EXPECT_EQ(Sessions(*unit), 1);
}

// A unit whose entry is renamed, or that gains a second name, is the same unit; a link
// re-pointed with ln -sf is the same slot with a new unit, and leaves no phantom behind.
TEST(StationOnce, RenamesSecondNamesAndRepointedLinksKeepOneSlotPerUnit) {
  auto first = Sim({"--keep-serving", "--answer", "ati3=FIRST"});
  auto second = Sim({"--keep-serving", "--answer", "ati3=SECOND"});
  Sockets sockets;
  const std::string log = TempPath("renames.jsonl");
  Station station({"--json", "--log", log, "--image", kSmallImage, sockets.path()});
  sockets.Plug("a", first->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended", "a"), 20)) << station.Describe();
  sockets.Rename("a", "b");
  sockets.Plug("c", first->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("renamed", "b"), 10)) << station.Describe();
  ASSERT_TRUE(station.WaitFor(Is("alias", "c"), 10)) << station.Describe();
  EXPECT_EQ(station.Count(Is("started")), 1) << station.Describe();
  EXPECT_EQ(Last(station, "renamed", "b").value("from", ""), "a") << station.Describe();
  EXPECT_EQ(Last(station, "alias", "c").value("of", ""), "b") << station.Describe();
  EXPECT_EQ(Last(station, "alias", "c").value("state", ""), "alias") << station.Describe();
  // The unit carries on under its new name, its run ended: still to be taken out.
  EXPECT_EQ(Last(station, "renamed", "b").value("state", ""), "ok") << station.Describe();

  // Re-pointed at another unit: that one is written; then churn leaves the slots as they were.
  sockets.Repoint("b", second->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended"), 20, 2)) << station.Describe();
  for (int i = 0; i < 50; ++i) sockets.Repoint("d", i % 2 == 0 ? "/dev/null" : TempPath("none"));
  // An entry made after the churn: once the station shows it, it has read the churn too.
  sockets.Plug("e", "/dev/null");
  ASSERT_TRUE(station.WaitFor(Is("plugged", "e"), 10)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  std::set<std::string> slots;
  for (const json& e : station.Events()) {
    const std::string event = e.value("event", "");
    if (event == "slot" || event == "renamed") slots.insert(e.value("slot", ""));
    if (event == "renamed") slots.erase(e.value("from", ""));
    if (event == "dropped") slots.erase(e.value("slot", ""));
  }
  EXPECT_EQ(slots, (std::set<std::string>{"b", "c", "d", "e"})) << station.Describe();
  std::vector<std::string> runs;  // "slot info" of each line
  for (const json& line : LogLines(log))
    runs.push_back(line["slot"].dump() + " " + line["info"].dump());
  EXPECT_EQ(runs, (std::vector<std::string>{"\"a\" \"FIRST\"", "\"b\" \"SECOND\""}))
      << cli_test::ReadFile(log) << station.Describe();
}

// GNU ln -sfn makes a temporary name and renames it over the link, and udev re-creates its
// by-path links the same way: a unit that never left is written once, the temporary names are no
// slots, and only a link pointed at another unit is a new one.
TEST(StationOnce, ALinkMadeAgainTwoHundredTimesIsStillOneUnit) {
  auto unit = Sim({"--keep-serving", "--answer", "ati3=FIRST"});
  auto other = Sim({"--keep-serving", "--answer", "ati3=OTHER"});
  Sockets sockets;
  const std::string log = TempPath("churn.jsonl");
  Station station({"--json", "--log", log, "--image", kSmallImage, sockets.path()});
  sockets.Plug("a", unit->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended", "a"), 20)) << station.Describe();
  for (int i = 0; i < 200; ++i) sockets.Repoint("a", unit->SlavePath());
  // The station looks at the folder's changes in their order: once this slot is there, the
  // churn before it has been looked at.
  sockets.Plug("z", "/dev/null");
  ASSERT_TRUE(station.WaitFor(Is("slot", "z"), 20)) << station.Describe();
  sockets.Repoint("a", other->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended"), 20, 2)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143) << station.Describe();

  std::set<std::string> slots;
  for (const json& e : station.Events()) {
    if (e.value("event", "") == "slot") slots.insert(e.value("slot", ""));
  }
  EXPECT_EQ(slots, (std::set<std::string>{"a", "z"})) << station.Describe();
  EXPECT_EQ(station.Count(Is("started")), 2) << station.Describe();
  EXPECT_EQ(station.Count(Is("removed")), 1) << station.Describe();  // the re-pointed link's
  std::vector<std::string> runs;                                     // "result info" of each line
  for (const json& line : LogLines(log))
    runs.push_back(line["result"].dump() + " " + line["info"].dump());
  EXPECT_EQ(runs, (std::vector<std::string>{"\"ok\" \"FIRST\"", "\"ok\" \"OTHER\""}))
      << cli_test::ReadFile(log) << station.Describe();
  EXPECT_EQ(Sessions(*unit), 1);
}

// --- one true line per run -----------------------------------------------------------------------

// Operators pull at 100 %: a unit that reported completion has its whole image.
TEST(StationOnce, UnitPulledAfterCompletionIsOk) {
  auto unit = Sim({"--keep-serving"});
  Sockets sockets;
  const std::string log = TempPath("after-completion.jsonl");
  Station station({"--json", "--log", log, "--image", kSmallImage, sockets.path()});
  sockets.Plug("a", unit->SlavePath());
  ASSERT_TRUE(station.WaitFor(
      [](const json& e) { return Is("progress", "a")(e) && e.value("percent", 0) == 100; }, 20))
      << station.Describe();
  sockets.Pull("a");
  ASSERT_TRUE(station.WaitFor(Is("ended", "a"), 10)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  const json ended = Last(station, "ended", "a");
  EXPECT_EQ(ended.value("result", ""), "ok") << ended;
  const std::vector<json> lines = LinesOf(log, "a");
  ASSERT_EQ(lines.size(), 1u) << cli_test::ReadFile(log);
  EXPECT_EQ(lines[0].value("result", ""), "ok") << lines[0];
  EXPECT_EQ(lines[0].value("run_id", ""), ended.value("run_id", "-"));
  EXPECT_EQ(Last(station, "stopped", "")["tally"]["ok"], 1);
}

// The worker has written its line and is caught before it could say so (held there, then ended
// as a pulled unit's worker that does not stop): its line stands, alone, and so does its result.
TEST(StationOnce, AWorkerCaughtBetweenItsLineAndItsReportHasOneLine) {
  auto unit = Sim({"--keep-serving"});
  Sockets sockets;
  const std::string log = TempPath("race.jsonl");
  const std::string store = TempPath("race.sqlite");
  Station station(
      {"--json", "--log", log, "--store", store, "--image", kSmallImage, sockets.path()},
      StationStart{{"Q57TM3DL_TEST_STOP_AFTER_LOG=1"}, -1, {}});
  sockets.Plug("a", unit->SlavePath());
  const double deadline = Now() + 20;
  while (LinesOf(log, "a").empty() && Now() < deadline) Sleep(0.02);
  ASSERT_EQ(LinesOf(log, "a").size(), 1u) << station.Describe();
  sockets.Pull("a");
  ASSERT_TRUE(station.WaitFor(Is("ended", "a"), 10)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  const std::vector<json> lines = LinesOf(log, "a");
  ASSERT_EQ(lines.size(), 1u) << cli_test::ReadFile(log);
  EXPECT_EQ(lines[0].value("result", ""), "ok");
  const json ended = Last(station, "ended", "a");
  EXPECT_EQ(ended.value("result", ""), "ok") << ended;
  EXPECT_EQ(ended.value("run_id", ""), lines[0].value("run_id", "-"));
  EXPECT_EQ(Last(station, "stopped", "")["tally"]["failed"], 0);
  // Caught before it recorded the run: the station records it, once.
  ExpectStoreIsLog(store, log);
}

// A worker killed outright mid-transfer: the station's own line holds what the run had shown,
// from its start (time, ident, info, detection seconds) to the records sent.
TEST(StationOnce, TheStationsOwnLineCarriesWhatTheRunShowed) {
  auto paced = Sim({"--pace"});
  Sockets sockets;
  const std::string log = TempPath("vanished.jsonl");
  const std::string before = cli_test::Shell("date -Iseconds");
  Station station({"--json", "--log", log, sockets.path()});
  sockets.Plug("a", paced->SlavePath());
  ASSERT_TRUE(station.WaitFor(
      [](const json& e) { return Is("progress", "a")(e) && e.value("records_sent", 0) > 50; }, 20))
      << station.Describe();
  const json started = Last(station, "started", "a");
  for (const pid_t worker : station.Children()) kill(worker, SIGKILL);
  ASSERT_TRUE(station.WaitFor(Is("ended", "a"), 10)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  const std::vector<json> lines = LinesOf(log, "a");
  ASSERT_EQ(lines.size(), 1u) << cli_test::ReadFile(log);
  const json& line = lines[0];
  EXPECT_EQ(line.value("result", ""), "failed") << line;
  EXPECT_EQ(line.value("run_id", ""), started.value("run_id", "-")) << line;
  EXPECT_LE(line.value("time", ""), started.value("time", "")) << line;
  EXPECT_EQ(line.value("ident", ""), "Q-VARD Q-57TM3") << line;
  EXPECT_TRUE(line.value("info", "").find("Q57TM3") != std::string::npos) << line;
  EXPECT_TRUE(line["seconds"]["detection"].is_number()) << line;
  EXPECT_GT(line.value("records_sent", 0), 50) << line;
  EXPECT_EQ(line.value("port", ""), sockets.path() + "/a") << line;
}

// --- never blocked by its own output -------------------------------------------------------------

// A reader of stdout, or of a log FIFO, that stops reading: units are still written and logged,
// and SIGTERM still ends the station at once.
struct StalledReader {
  const char* name;
  bool stdoutStalls;
};
class StationStalledReader : public ::testing::TestWithParam<StalledReader> {};

TEST_P(StationStalledReader, NeverStopsTheStation) {
  auto first = Sim({"--keep-serving"});
  auto second = Sim({"--keep-serving"});
  Sockets sockets;
  const std::string file = TempPath("stalled.jsonl");
  const std::string fifo = TempPath("stalled.fifo");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader opens and never reads; its pipe is made small and full before the station starts.
  const int fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifoReader, 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const int stalled = GetParam().stdoutStalls ? pipeEnds[1] : open(fifo.c_str(), O_WRONLY);
  fcntl(stalled, F_SETPIPE_SZ, 4096);
  fcntl(stalled, F_SETFL, O_NONBLOCK);
  const std::string fill(8192, 'x');
  while (write(stalled, fill.data(), fill.size()) > 0) {
  }
  const std::string log = GetParam().stdoutStalls ? file : fifo;
  StationStart start;
  if (GetParam().stdoutStalls) start.stdoutFd = pipeEnds[1];
  Station station({"--json", "--log", log, sockets.path()}, start);
  sockets.Plug("a", first->SlavePath());
  sockets.Plug("b", second->SlavePath());
  const double deadline = Now() + 40;
  while ((Sessions(*first) < 1 || Sessions(*second) < 1 || !first->Report() ||
          !first->Report()->value("ack_received", false) ||
          !second->Report()->value("ack_received", false)) &&
         Now() < deadline) {
    Sleep(0.1);
  }
  EXPECT_TRUE(first->Report()->value("ack_received", false)) << station.Describe();
  EXPECT_TRUE(second->Report()->value("ack_received", false)) << station.Describe();
  Sleep(1.5);
  const double signalled = Now();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143) << station.Describe();
  EXPECT_LT(Now() - signalled, 1.5) << "the station took long to stop";
  if (GetParam().stdoutStalls) {
    EXPECT_EQ(LogLines(file).size(), 2u) << cli_test::ReadFile(file);
  } else {
    EXPECT_NE(station.Err().find("could not be written"), std::string::npos) << station.Describe();
  }
  close(fifoReader);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  if (!GetParam().stdoutStalls) close(stalled);
}

INSTANTIATE_TEST_SUITE_P(Readers, StationStalledReader,
                         ::testing::Values(StalledReader{"Stdout", true},
                                           StalledReader{"LogFifo", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- reasons, not silence ------------------------------------------------------------------------

// Why the station cannot be run as the user nobody here; empty when it can.
std::string WhyNobodyCannotRun() {
  if (geteuid() != 0) return "needs root to run the station as another user";
  // The user must reach the program (a checkout under a private home folder keeps it out).
  if (std::system(
          ("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" + kCli + "'")
              .c_str()) != 0) {
    return "the user nobody cannot run " + kCli;
  }
  return {};
}

// An entry this user may not open says so, with the group to join, and is never written.
TEST(StationReasons, PortThisUserMayNotOpenSaysPermissionDenied) {
  if (const std::string why = WhyNobodyCannotRun(); !why.empty()) GTEST_SKIP() << why;
  const std::string image = TempPath("nobody.srec");
  std::ofstream(image) << cli_test::ReadFile(kSmallImage);
  chmod(image.c_str(), 0644);
  auto unit = Sim({"--keep-serving"});
  chmod(unit->SlavePath().c_str(), 0600);
  Sockets sockets;
  chmod(sockets.path().c_str(), 0755);
  sockets.Plug("a", unit->SlavePath());
  StationStart start;
  start.user = "65534";  // nobody, nogroup
  const std::string state = TempPath("nobody-state");
  mkdir(state.c_str(), 0777);
  chmod(state.c_str(), 0777);
  start.environment = {"XDG_STATE_HOME=" + state};
  Station station({"--json", "--image", image, sockets.path()}, start);
  ASSERT_TRUE(station.WaitFor(Is("unavailable", "a"), 10)) << station.Describe();
  const json unavailable = Last(station, "unavailable", "a");
  EXPECT_EQ(unavailable.value("reason", ""), "permission denied") << unavailable;
  EXPECT_EQ(unavailable.value("detail", "").rfind("join the group ", 0), 0u) << unavailable;
  Sleep(1.5);
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  EXPECT_EQ(station.Count(Is("unavailable", "a")), 1) << "said once, not every second";
  EXPECT_EQ(station.Count(Is("started")), 0);
}

// Labels name the slots on every event of theirs and in the log.
TEST(StationReasons, LabelsGoOnEveryEventOfTheirSlotAndInTheLog) {
  auto unit = Sim({});
  Sockets sockets;
  const std::string labels = TempPath("labels.txt");
  std::ofstream(labels) << "# the bench\nfront-left\tSocket 1\nback  Socket 2  # unused\n";
  const std::string log = TempPath("labels.jsonl");
  Station station(
      {"--json", "--labels", labels, "--log", log, "--image", kSmallImage, sockets.path()});
  sockets.Plug("front-left", unit->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended", "front-left"), 20)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  int slotEvents = 0;
  for (const json& e : station.Events()) {
    if (e.value("slot", "") != "front-left") continue;
    ++slotEvents;
    EXPECT_EQ(e.value("label", ""), "Socket 1") << e;
  }
  EXPECT_GE(slotEvents, 5);
  const std::vector<json> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("label", ""), "Socket 1");
  // One encoding of the run: the event's is the log line without the station's own fields.
  json run = lines[0];
  for (const char* key : {"host", "version", "image_sha256"}) run.erase(key);
  EXPECT_EQ(Last(station, "ended", "front-left")["run"], run);
}

}  // namespace
}  // namespace station_test

namespace station_test {
namespace {

// Units whose information lines hold SQL and CSV's own characters: stored and found verbatim, and
// a CSV export a CSV reader takes back whole.
TEST(StationStore, HistoryFindsUnitsVerbatimAndExportsCsv) {
  const std::string sql = "'; DROP TABLE runs; --";
  const std::string quoted = "SN \"42\", lot 7";
  auto first = Sim({"--answer", "ati3=" + sql});
  auto second = Sim({"--answer", "ati3=" + quoted, "--error-after", "5"});
  Sockets sockets;
  const std::string log = TempPath("verbatim.jsonl");
  const std::string store = TempPath("verbatim.sqlite");
  Station station({"--json", "--log", log, "--store", store, "--station-name", "line-1 st-2",
                   "--image", kSmallImage, sockets.path()});
  sockets.Plug("a", first->SlavePath());
  sockets.Plug("b", second->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended"), 20, 2)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143) << station.Describe();
  ExpectStoreIsLog(store, log);

  const struct {
    std::vector<std::string> filter;
    std::vector<std::string> infos;
  } cases[] = {
      {{"--unit", sql}, {sql}},
      {{"--unit", quoted}, {quoted}},
      {{"--unit", "DROP TABLE"}, {sql}},
      {{"--result", "009"}, {quoted}},
      {{"--result", "ok"}, {sql}},
      {{"--since", "2000-01-01", "--until", "2999-01-01T00:00Z"}, {sql, quoted}},
      {{"--until", "2000-01-01"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> infos;
    for (const json& row : StoreRows(store, c.filter)) infos.push_back(row.value("info", ""));
    std::sort(infos.begin(), infos.end());
    std::vector<std::string> expected = c.infos;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(infos, expected) << c.filter[0] << " " << c.filter[1];
  }
  const cli_test::CliResult none =
      cli_test::RunProgram({kCli, "--history", "--store", store, "--unit", "no such unit"}, 10);
  EXPECT_EQ(none.exitCode, 1) << none.err;

  // Python's csv module reads the export back: a header row, then the two runs as stored.
  const cli_test::CliResult csv =
      cli_test::RunProgram({kCli, "--history", "--store", store, "--format", "csv"}, 10);
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const std::string csvPath = TempPath("export.csv");
  std::ofstream(csvPath, std::ios::binary) << csv.out;
  const std::string read = cli_test::Shell(
      "python3 -c 'import csv, json, sys\n"
      "rows = list(csv.DictReader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\")))\n"
      "print(json.dumps([[r[\"run_id\"], r[\"station\"], r[\"info\"], r[\"result\"], "
      "r[\"failure_code\"]] for r in rows]))' " +
      csvPath);
  const json fromCsv = json::parse(read, nullptr, false);
  ASSERT_TRUE(fromCsv.is_array()) << read;
  json expected = json::array();
  for (const json& row : StoreRows(store)) {
    expected.push_back({row["run_id"], row["station"], row["info"], row["result"],
                        row["failure_code"].is_null() ? "" : row["failure_code"].dump()});
  }
  EXPECT_EQ(fromCsv, expected) << csv.out;
}

// The unit's serial number, from its information line by --serial-pattern, in every view of
// its run: the log line, the ended event (its run and its top), both stores and --history
// --serial, exact; a unit whose line has none has null everywhere.
TEST(StationStore, TheSerialNumberIsInEveryRecordOfTheRun) {
  const std::string line = LineDatabase("serials");
  if (line.empty()) return;
  auto numbered = Sim({"--answer", "ati3=Q-57TM3 SN 00042 lot 7"});
  auto plain = Sim({"--answer", "ati3=Q-57TM3 no number here"});
  Sockets sockets;
  const std::string log = TempPath("serials.jsonl");
  const std::string store = TempPath("serials.sqlite");
  Station station({"--json", "--log", log, "--store", store, "--line-store", line,
                   "--serial-pattern", "SN ([0-9]+)", "--image", kSmallImage, sockets.path()});
  sockets.Plug("a", numbered->SlavePath());
  sockets.Plug("b", plain->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended"), 20, 2)) << station.Describe();
  ASSERT_TRUE(LineCaughtUp(station, 30)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143) << station.Describe();

  json a = Last(station, "ended", "a");
  EXPECT_EQ(a["serial"], "00042") << a;
  EXPECT_EQ(a["run"]["serial"], "00042") << a;
  EXPECT_TRUE(Last(station, "ended", "b")["serial"].is_null()) << station.Describe();
  std::vector<json> aLines = LinesOf(log, "a");
  std::vector<json> bLines = LinesOf(log, "b");
  ASSERT_EQ(aLines.size(), 1u) << cli_test::ReadFile(log);
  ASSERT_EQ(bLines.size(), 1u) << cli_test::ReadFile(log);
  EXPECT_EQ(aLines[0]["serial"], "00042");
  EXPECT_TRUE(bLines[0]["serial"].is_null()) << bLines[0];
  for (const bool fromLine : {false, true}) {
    std::vector<json> found = StoreRows(fromLine ? line : store, {"--serial", "00042"}, fromLine);
    ASSERT_EQ(found.size(), 1u) << fromLine;
    EXPECT_EQ(found[0]["run_id"], a["run_id"]) << fromLine;
    EXPECT_EQ(found[0]["serial"], "00042") << fromLine;
    EXPECT_TRUE(StoreRows(fromLine ? line : store, {"--serial", "0004"}, fromLine).empty());
  }
}

// Two stations with a store each copy to one line, each as a role of its own in the database
// owner's role (as the README sets a line up). The line stops in the middle of the shift: the
// units are still written at once, their runs wait, and after the restart every run of both
// stations is in the line once, equal to its log line.
TEST(StationLine, TwoStationsKeepFlashingThroughAnOutageAndEveryRunArrivesOnce) {
  PgCluster& cluster = SharedCluster();
  ASSERT_EQ(cluster.Sql("postgres",
                        "CREATE ROLE line_owner; "
                        "CREATE ROLE station0 LOGIN IN ROLE line_owner; "
                        "CREATE ROLE station1 LOGIN IN ROLE line_owner"),
            "");
  const std::string line = LineDatabase("two", "line_owner");
  if (line.empty()) return;
  struct One {
    std::unique_ptr<SimProcess> unit;
    std::unique_ptr<Sockets> sockets;
    std::string log;
    std::string store;
    std::unique_ptr<Station> station;
    int units = 0;
  };
  std::vector<One> stations(2);
  for (int i = 0; i < 2; ++i) {
    One& one = stations[i];
    one.unit = Sim({"--keep-serving"});
    one.sockets = std::make_unique<Sockets>();
    one.log = TempPath("line-" + std::to_string(i) + ".jsonl");
    one.store = TempPath("line-" + std::to_string(i) + ".sqlite");
    one.station = std::make_unique<Station>(
        std::vector<std::string>{"--json", "--log", one.log, "--store", one.store, "--station-name",
                                 "st-" + std::to_string(i), "--line-store",
                                 cluster.Conninfo("two", "station" + std::to_string(i)), "--image",
                                 kSmallImage, one.sockets->path()});
  }
  // One unit each, a plug and a pull. (That a station never waits for the line shows
  // StationLine.AServerThatNeverAnswersHoldsUpNoUnit.)
  const auto writeUnit = [](One& one) {
    one.sockets->Plug("a", one.unit->SlavePath());
    ++one.units;
    EXPECT_TRUE(one.station->WaitFor(Is("ended", "a"), 20, one.units)) << one.station->Describe();
    one.sockets->Pull("a");
    EXPECT_TRUE(one.station->WaitFor(Is("removed", "a"), 10, one.units));
  };
  for (One& one : stations) writeUnit(one);
  for (One& one : stations) {
    EXPECT_TRUE(LineCaughtUp(*one.station, "two", 2, 20)) << one.station->Describe();
  }

  ASSERT_TRUE(cluster.Stop());
  for (int round = 0; round < 2; ++round) {
    for (One& one : stations) writeUnit(one);
  }
  // What waits is told as it grows, while the uploader waits to try the line again.
  for (One& one : stations) {
    EXPECT_TRUE(one.station->WaitUntil(
        [&one] {
          const json last = Last(*one.station, "line_store", "");
          return last.value("waiting", 0) == 2 && last["reason"].is_string();
        },
        10))
        << one.station->Describe();
    EXPECT_NE(one.station->Err().find("the line's store cannot be written"), std::string::npos)
        << one.station->Err();
    EXPECT_EQ(StoreRows(one.store).size(), 3u);
  }

  ASSERT_TRUE(cluster.Start());
  for (One& one : stations) {
    EXPECT_TRUE(LineCaughtUp(*one.station, "two", 6, 30)) << one.station->Describe();
    EXPECT_NE(one.station->Err().find("the line's store takes the runs again"), std::string::npos);
    one.station->Signal(SIGTERM);
    EXPECT_EQ(one.station->Wait(10), 143);
  }
  // Both logs together are the line.
  const std::string both = TempPath("line-both.jsonl");
  std::ofstream(both) << cli_test::ReadFile(stations[0].log) << cli_test::ReadFile(stations[1].log);
  ExpectStoreIsLog(line, both, true);
  const std::vector<json> rows = StoreRows(line, {}, true);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const json& r) { return r.value("station", "") == "st-1"; }),
            3);
}

// The line cannot be used (a wrong password, no server, a schema of a newer program): said
// clearly, and the unit is written and recorded all the same.
TEST(StationLine, ALineThatCannotBeUsedIsSaidAndTheStationGoesOn) {
  const std::string base = LineDatabase("trouble");
  if (base.empty()) return;
  PgCluster& cluster = SharedCluster();
  ASSERT_EQ(cluster.Sql("postgres", "CREATE ROLE st3 LOGIN PASSWORD 'right'"), "");
  ASSERT_EQ(cluster.Sql("trouble",
                        "CREATE TABLE schema_version (version integer NOT NULL); "
                        "INSERT INTO schema_version VALUES (99)"),
            "");
  const struct {
    const char* name;
    std::string conninfo;
    std::vector<std::string> environment;
    std::string said;
  } cases[] = {
      {"wrong password",
       cluster.TcpConninfo("postgres", "st3"),
       {"PGPASSWORD=wrong"},
       "password authentication failed"},
      {"no server",
       "host=" + TempPath("no-server") + " port=1 dbname=line",
       {},
       "connection to server"},
      {"newer schema", base, {}, "has schema version 99, newer than this program's 2"},
  };
  for (const auto& c : cases) {
    auto unit = Sim({});
    Sockets sockets;
    const std::string store = TempPath("trouble.sqlite");
    unlink(store.c_str());
    Station station({"--json", "--store", store, "--line-store", c.conninfo, "--image", kSmallImage,
                     sockets.path()},
                    StationStart{c.environment, -1, {}});
    sockets.Plug("a", unit->SlavePath());
    EXPECT_TRUE(station.WaitFor(Is("ended", "a"), 20)) << c.name << station.Describe();
    EXPECT_TRUE(station.WaitFor(
        [](const json& e) { return Is("line_store")(e) && e.value("waiting", 0) == 1; }, 10))
        << c.name << station.Describe();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(10), 143) << c.name;
    EXPECT_EQ(Last(station, "ended", "a").value("result", ""), "ok") << c.name;
    EXPECT_NE(Last(station, "line_store", "").value("reason", "").find(c.said), std::string::npos)
        << c.name << station.Describe();
    EXPECT_NE(station.Err().find(c.said), std::string::npos) << c.name << station.Err();
    EXPECT_EQ(StoreRows(store).size(), 1u) << c.name;
    EXPECT_EQ(Last(station, "stopped", "")["tally"]["line_waiting"], 1) << c.name;
  }
}

// A line whose server takes the connection and never answers (a network that swallows
// everything): the station does not wait for it. Units are written and recorded, and the station
// stops when told.
TEST(StationLine, AServerThatNeverAnswersHoldsUpNoUnit) {
  // A listening socket on which nobody accepts: the kernel completes the connection, and nothing
  // ever comes back.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string conninfo =
      "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) + " dbname=line user=st";

  auto unit = Sim({"--keep-serving"});
  Sockets sockets;
  const std::string log = TempPath("silent-line.jsonl");
  const std::string store = TempPath("silent-line.sqlite");
  Station station({"--json", "--log", log, "--store", store, "--line-store", conninfo, "--image",
                   kSmallImage, sockets.path()});
  for (int units = 1; units <= 2; ++units) WriteUnit(station, sockets, *unit, units);
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143) << station.Describe();
  close(silent);
  EXPECT_EQ(Last(station, "stopped", "")["tally"]["ok"], 2) << station.Describe();
  ExpectStoreIsLog(store, log);
}

// A station killed outright while its backlog goes up: started again, it sends the rest, and the
// line holds every run once.
TEST(StationLine, AStationKilledDuringAnUploadSendsTheRestOnce) {
  const std::string line = LineDatabase("killed");
  if (line.empty()) return;
  constexpr int kRuns = 20000;
  // A backlog made as the station would have left it after a long outage.
  const std::string store = TempPath("backlog.sqlite");
  MakeBacklog(store, kRuns);
  Sockets sockets;
  {
    Station first({"--json", "--store", store, "--line-store", line, sockets.path()});
    ASSERT_TRUE(first.WaitFor(
        [](const json& e) {
          return Is("line_store")(e) && e.value("waiting", 0) > 0 && e.value("waiting", 0) < kRuns;
        },
        30))
        << first.Describe();
    first.Signal(SIGKILL);
    first.Wait(5);
  }
  PgCluster& cluster = SharedCluster();
  const int before = std::stoi(cluster.Sql("killed", "SELECT count(*) FROM runs"));
  EXPECT_GT(before, 0);
  EXPECT_LT(before, kRuns) << "the upload was not cut short: a faster machine needs more runs";
  Station second({"--json", "--store", store, "--line-store", line, sockets.path()});
  EXPECT_TRUE(LineCaughtUp(second, "killed", kRuns, 60)) << second.Describe();
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(10), 143);
  EXPECT_EQ(cluster.Sql("killed", "SELECT count(*), count(DISTINCT run_id) FROM runs"),
            std::to_string(kRuns) + "|" + std::to_string(kRuns));
}

}  // namespace
}  // namespace station_test

// --- every run recorded, whatever the disk, the device or the network does ----------------------

namespace station_test {
namespace {

// A TCP proxy on the loopback for the line's network. It forwards to `target` (0: nowhere, a
// server that accepts and never answers); Cut() makes every connection drop what it carries in
// both directions, for good, as a network that stops carrying a connection's packets (new ones
// too, until Resume()); CloseAll() ends every connection at once.
class TcpProxy {
 public:
  explicit TcpProxy(int target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TcpProxy() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    Wake();
    thread_.join();
    for (const Pair& pair : pairs_) {
      close(pair.client);
      if (pair.server >= 0) close(pair.server);
    }
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
  }
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  void Cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    CutLocked();
  }
  // Cuts once the clients have sent `bytes` more (the middle of a statement, wherever it falls).
  void CutAfter(long bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    cutAfter_ = fromClients_ + bytes;
  }
  void Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_ = false;
  }
  void CloseAll() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closeAll_ = true;
    }
    Wake();
  }
  long Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }
  // Bytes dropped since the last Cut.
  long Dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }
  // Waits until `condition` holds of the proxy; false when the time ran out.
  bool WaitFor(const std::function<bool(TcpProxy&)>& condition, double seconds) {
    for (const double deadline = Now() + seconds; !condition(*this);) {
      if (Now() > deadline) return false;
      Sleep(0.01);
    }
    return true;
  }

 private:
  struct Pair {
    int client;
    int server;  // -1: nowhere
    bool dead;
  };

  void Wake() { (void)!write(wake_[1], "x", 1); }

  void CutLocked() {
    cut_ = true;
    dropped_ = 0;
    cutAfter_ = -1;
    for (Pair& pair : pairs_) pair.dead = true;
  }

  int Connect() const {
    if (target_ == 0) return -1;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(target_));
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  // Moves what `from` has to `to`, or drops it; false when `from` has ended.
  bool Carry(int from, int to, bool dead, bool fromClient) {
    char buffer[65536];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fromClient && !dead) {
        fromClients_ += n;
        if (cutAfter_ >= 0 && fromClients_ >= cutAfter_) {
          CutLocked();
          dead = true;
        }
      }
      if (dead || to < 0) {
        dropped_ += n;
        return true;
      }
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }

  void Loop() {
    for (;;) {
      std::vector<pollfd> waits = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const Pair& pair : pairs_) {
        waits.push_back({pair.client, POLLIN, 0});
        waits.push_back({pair.server, POLLIN, 0});  // -1 is left out by poll
      }
      poll(waits.data(), waits.size(), 100);
      std::lock_guard<std::mutex> lock(mutex_);
      if (ending_) return;
      if ((waits[1].revents & POLLIN) != 0) {
        char drained[64];
        (void)!read(wake_[0], drained, sizeof drained);
      }
      if (closeAll_) {
        for (const Pair& pair : pairs_) {
          close(pair.client);
          if (pair.server >= 0) close(pair.server);
        }
        pairs_.clear();
        closeAll_ = false;
        continue;
      }
      if ((waits[0].revents & POLLIN) != 0) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          ++accepted_;
          mutex_.unlock();
          const int server = Connect();
          mutex_.lock();
          pairs_.push_back({client, server, cut_});
        }
        continue;  // the list of descriptors has changed
      }
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const Pair pair = pairs_[i];
        const short fromClient = waits[2 + 2 * i].revents;
        const short fromServer = waits[3 + 2 * i].revents;
        mutex_.unlock();
        bool open = true;
        if (fromClient != 0) open = Carry(pair.client, pair.server, pair.dead, true);
        mutex_.lock();
        const bool dead = pairs_[i].dead;  // a cut while the client's bytes went
        mutex_.unlock();
        if (open && fromServer != 0) open = Carry(pair.server, pair.client, dead, false);
        mutex_.lock();
        if (!open) {
          close(pair.client);
          if (pair.server >= 0) close(pair.server);
          pairs_[i].client = -1;
        }
      }
      pairs_.erase(
          std::remove_if(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.client < 0; }),
          pairs_.end());
    }
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<Pair> pairs_;
  bool cut_ = false;
  bool closeAll_ = false;
  bool ending_ = false;
  long accepted_ = 0;
  long dropped_ = 0;
  long fromClients_ = 0;  // bytes the clients have sent through
  long cutAfter_ = -1;    // cut once fromClients_ reaches it; -1: not
  std::thread thread_;
};

// A small disk: a tmpfs of its own (root only; a test without it is skipped, saying why), made
// full by a file that takes every block left, and given room again by removing it.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) : path_(TempPath("small-disk")) {
    mkdir(path_.c_str(), 0755);
    if (geteuid() != 0) {
      problem_ = "mounting a small tmpfs needs root";
    } else if (mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      problem_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& Problem() const { return problem_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void Fill() {
    const int fd =
        open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(65536, 'f');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      while (write(fd, block.data(), size) > 0) {
      }
    }
    close(fd);
  }
  void MakeRoom() { unlink((path_ + "/filler").c_str()); }

 private:
  std::string path_;
  std::string problem_;
  bool mounted_ = false;
};

// A helper program the test talks to on its stdin and hears on its stdout (a lock held by
// another program), ended with the test.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    pipe2(in, O_CLOEXEC);
    pipe2(out, O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> pointers;
      std::vector<std::string> args = argv;
      for (std::string& arg : args) pointers.push_back(arg.data());
      pointers.push_back(nullptr);
      execvp(pointers[0], pointers.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Helper() {
    close(to_);
    close(from_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void Say(const std::string& text) { (void)!write(to_, text.data(), text.size()); }
  // Waits for `text` on its stdout; false when it ended or the time ran out first.
  bool WaitFor(const std::string& text, double seconds) {
    for (const double deadline = Now() + seconds; heard_.find(text) == std::string::npos;) {
      pollfd ready{from_, POLLIN, 0};
      const double left = deadline - Now();
      if (left <= 0 || poll(&ready, 1, static_cast<int>(left * 1000)) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0) return false;
      heard_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string heard_;
};

// The station's uploader: its child that is not a worker (it runs on without exec).
pid_t UploaderOf(const Station& station) {
  for (const pid_t child : station.Children()) {
    const std::string command = cli_test::ReadFile("/proc/" + std::to_string(child) + "/cmdline");
    if (command.find("--worker") == std::string::npos) return child;
  }
  return -1;
}

// The last `recording` event says nothing waits and units are taken.
bool AllRecorded(const Station& station) {
  const json last = Last(station, "recording", "");
  return last.is_object() && last.value("taking_units", false) &&
         last.value("store_waiting", -1) == 0 && last.value("log_waiting", -1) == 0;
}

// The rows of a store counted with SQLite itself, whatever the program says (-1: none yet).
int RowsOf(const std::string& store, const std::string& where = "1") {
  const std::string out = cli_test::Shell(
      "python3 -c 'import sqlite3, sys\n"
      "db = sqlite3.connect(\"file:\" + sys.argv[1] + \"?mode=ro\", uri=True)\n"
      "print(db.execute(\"SELECT count(*) FROM runs WHERE \" + "
      "sys.argv[2]).fetchone()[0])' '" +
      store + "' '" + where + "'");
  return out.empty() ? -1 : std::stoi(out);
}

// A run the log and the store cannot take waits in the station, and is recorded once there is
// room: a store on a full disk, a log on a full disk, and both (the packaged layout), when the
// station takes no unit until one of them takes the runs again. Every unit written is in the log
// and in the store, once.
TEST(StationRecords, RunsWaitForAFullDiskAndAreRecordedOnceThereIsRoom) {
  const struct {
    const char* name;
    bool store;  // on the full disk
    bool log;
  } cases[] = {{"store", true, false}, {"log", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SmallDisk disk("4m");
    if (!disk.Problem().empty()) GTEST_SKIP() << disk.Problem();
    auto first = Sim({});
    auto second = Sim({});
    Sockets sockets;
    const std::string log = c.log ? disk / "results.jsonl" : TempPath("full.jsonl");
    const std::string store = c.store ? disk / "runs.sqlite" : TempPath("full.sqlite");
    unlink(log.c_str());
    unlink(store.c_str());
    Station station(
        {"--json", "--log", log, "--store", store, "--image", kSmallImage, sockets.path()});
    ASSERT_TRUE(station.WaitFor(Is("station"), 10)) << c.name << station.Describe();
    disk.Fill();
    sockets.Plug("a", first->SlavePath());
    ASSERT_TRUE(station.WaitFor(Is("ended", "a"), 20)) << c.name << station.Describe();
    if (c.store) {
      EXPECT_TRUE(station.WaitFor(Is("record_lost", "a"), 10)) << c.name << station.Describe();
    }
    if (c.log) {
      EXPECT_TRUE(station.WaitFor(Is("log_line_lost", "a"), 10)) << c.name << station.Describe();
    }
    sockets.Plug("b", second->SlavePath());
    if (c.store && c.log) {
      // Nothing can record a run: the unit is not started, and its slot says why.
      ASSERT_TRUE(station.WaitFor(
          [](const json& e) {
            return Is("recording")(e) && !e.value("taking_units", true) &&
                   e.value("store_waiting", 0) == 1 && e.value("log_waiting", 0) == 1;
          },
          10))
          << station.Describe();
      ASSERT_TRUE(station.WaitFor(
          [](const json& e) {
            return Is("unavailable", "b")(e) &&
                   e.value("reason", "") == "not taking units: nothing can record them";
          },
          10))
          << station.Describe();
      EXPECT_EQ(station.Count(Is("started", "b")), 0) << station.Describe();
    } else {
      ASSERT_TRUE(station.WaitFor(Is("ended", "b"), 20)) << c.name << station.Describe();
    }
    disk.MakeRoom();
    EXPECT_TRUE(station.WaitFor([&station](const json&) { return AllRecorded(station); }, 10))
        << c.name << station.Describe();
    // The unit that waited is written now.
    EXPECT_TRUE(station.WaitFor(Is("ended", "b"), 20)) << c.name << station.Describe();
    EXPECT_TRUE(station.WaitFor([&station](const json&) { return AllRecorded(station); }, 10))
        << c.name << station.Describe();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(10), 143) << c.name;
    const json tally = Last(station, "stopped", "")["tally"];
    EXPECT_EQ(tally["ok"], 2) << c.name << tally;
    EXPECT_EQ(tally["store_waiting"], 0) << c.name << tally;
    EXPECT_EQ(tally["log_waiting"], 0) << c.name << tally;
    EXPECT_EQ(LogLines(log).size(), 2u) << c.name << cli_test::ReadFile(log);
    ExpectStoreIsLog(store, log);
    std::printf("[ full disk: %s ] flashed 2, log lines %zu, store rows %d\n", c.name,
                LogLines(log).size(), RowsOf(store));
  }
}

// Another program holding the store's write lock (BEGIN IMMEDIATE): says "held", and "let go"
// once it has read a line and committed.
std::vector<std::string> StoreLockHolder(const std::string& store) {
  return {"python3", "-c",
          "import sqlite3, sys\n"
          "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
          "db.execute('BEGIN IMMEDIATE')\n"
          "print('held', flush=True)\n"
          "sys.stdin.readline()\n"
          "db.execute('COMMIT')\n"
          "print('let go', flush=True)\n",
          store};
}

// A station with a log and a store, up, and then another program holding the store's write lock
// until LetGo.
class StationBesideALockedStore {
 public:
  explicit StationBesideALockedStore(const std::string& name)
      : log(TempPath(name + ".jsonl")),
        store(TempPath(name + ".sqlite")),
        station(
            {"--json", "--log", log, "--store", store, "--image", kSmallImage, sockets.path()}) {}

  // The station is up, and then the lock held.
  bool Hold() {
    if (!station.WaitFor(Is("station"), 10)) return false;
    holder_.emplace(StoreLockHolder(store));
    return holder_->WaitFor("held", 10);
  }
  bool LetGo() {
    holder_->Say("\n");
    return holder_->WaitFor("let go", 10);
  }

  Sockets sockets;
  const std::string log;
  const std::string store;
  Station station;

 private:
  std::optional<Helper> holder_;
};

// Another program holds the store's write lock longer than a commit waits: the run waits in the
// station (the loop goes on) and is recorded once the lock is let go, not lost.
TEST(StationRecords, ARunWaitsForALockAnotherProgramHolds) {
  auto unit = Sim({});
  StationBesideALockedStore locked("locked");
  Station& station = locked.station;
  ASSERT_TRUE(locked.Hold()) << station.Describe();
  locked.sockets.Plug("a", unit->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended", "a"), 20)) << station.Describe();
  ASSERT_TRUE(station.WaitFor(Is("record_lost", "a"), 20)) << station.Describe();
  EXPECT_NE(Last(station, "record_lost", "a").value("reason", "").find("locked"), std::string::npos)
      << station.Describe();
  EXPECT_TRUE(station.WaitFor(
      [](const json& e) {
        return Is("recording")(e) && e.value("taking_units", false) &&
               e.value("store_waiting", 0) == 1;
      },
      10))
      << station.Describe();
  ASSERT_TRUE(locked.LetGo());
  EXPECT_TRUE(station.WaitFor([&station](const json&) { return AllRecorded(station); }, 10))
      << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  ExpectStoreIsLog(locked.store, locked.log);
  EXPECT_NE(station.Err().find("takes runs again (1 that waited are recorded)"), std::string::npos)
      << station.Err();
}

// A run's start meets a store whose write lock another program holds, and the lock is let go
// only once the run's worker has reported its progress. The loop does not wait for the lock: the
// worker, started after the start was handed to the store, reports while the start still waits,
// and the start's row is written once the lock is let go, while the run goes on (a loop that
// waited 0.2 s for the lock and then gave the start up could report the progress only after it had
// given up: the run would have no row until its end). Nothing is said lost, and the run's end
// takes the start's place.
TEST(StationRecords, ARunsStartWaitsForALockWithoutHoldingTheLoop) {
  // Its run waits 20 s for a completion that never comes.
  auto unit = Sim({"--no-done"});
  StationBesideALockedStore locked("start-locked");
  Station& station = locked.station;
  const std::string& store = locked.store;
  ASSERT_TRUE(locked.Hold()) << station.Describe();
  locked.sockets.Plug("a", unit->SlavePath());
  ASSERT_TRUE(station.WaitFor(
      [](const json& e) { return Is("progress", "a")(e) && e.value("records_sent", 0) > 0; }, 20))
      << station.Describe();
  EXPECT_EQ(RowsOf(store), 0) << "the lock is held";
  ASSERT_TRUE(locked.LetGo());
  for (const double deadline = Now() + 10;
       RowsOf(store, "under_way <> 0") < 1 && Now() < deadline;) {
    Sleep(0.02);
  }
  const std::vector<json> rows = StoreRows(store);
  ASSERT_EQ(rows.size(), 1u) << station.Describe();
  EXPECT_EQ(rows[0].value("slot", ""), "a") << rows[0];
  EXPECT_EQ(rows[0].value("note", ""), "no end was recorded") << rows[0];
  EXPECT_EQ(station.Count(Is("ended", "a")), 0) << "the run is still under way";
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  EXPECT_EQ(station.Count(Is("record_lost")), 0) << station.Describe();
  EXPECT_EQ(RowsOf(store), 1);
  EXPECT_EQ(RowsOf(store, "under_way <> 0"), 0);
  ExpectStoreIsLog(store, locked.log);
}

// A store this user may only read (mode 0444, or another user's from an earlier sudo) is refused
// at the start: every run would be lost.
TEST(StationRecords, AStoreThatCanOnlyBeReadIsRefused) {
  if (const std::string why = WhyNobodyCannotRun(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
  } cases[] = {{"mode 0444", 0444, 65534}, {"root's", 0644, 0}};
  for (const auto& c : cases) {
    const std::string folder = TempPath("read-only");
    mkdir(folder.c_str(), 0777);
    chmod(folder.c_str(), 0777);
    const std::string store = folder + "/runs.sqlite";
    {
      Sockets sockets;
      Station made({"--json", "--store", store, sockets.path()});
      ASSERT_TRUE(made.WaitFor(Is("station"), 10)) << made.Describe();
      made.Signal(SIGTERM);
      made.Wait(10);
    }
    for (const char* suffix : {"-wal", "-shm"}) unlink((store + suffix).c_str());
    ASSERT_EQ(chown(store.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(store.c_str(), c.mode), 0);
    Sockets sockets;
    chmod(sockets.path().c_str(), 0755);
    StationStart start;
    start.user = "65534";
    Station station({"--json", "--store", store, sockets.path()}, start);
    EXPECT_EQ(station.Wait(10), 2) << c.name << station.Describe();
    EXPECT_NE(station.Err().find("the store " + store + " can only be read"), std::string::npos)
        << c.name << station.Describe();
    std::system(("rm -rf '" + folder + "'").c_str());
  }
}

// A worker between its log line and its commit, killed at the same moment as its station, and
// another killed mid-transfer with them: started again, the station brings the first into the
// store from its log, and the second is found as interrupted (its start was recorded), never
// missing. The third unit takes one line and then nothing until long after the test: its run
// cannot end before the kill (the small image paced alone takes 0.2 s, and under load its run
// once ended first and was logged as the third line).
TEST(StationRecords, RunsOfAWorkerAndItsStationKilledTogetherAreFoundAgain) {
  auto first = Sim({"--keep-serving"});
  auto second = Sim({"--keep-serving"});
  auto paced = Sim({"--pace", "--stall-after-line", "1", "--stall-seconds", "600"});
  Sockets sockets;
  const std::string log = TempPath("together.jsonl");
  const std::string store = TempPath("together.sqlite");
  std::vector<std::string> runIds;
  {
    Station station(
        {"--json", "--log", log, "--store", store, "--image", kSmallImage, sockets.path()},
        StationStart{{"Q57TM3DL_TEST_STOP_AFTER_LOG=1"}, -1, {}});
    sockets.Plug("a", first->SlavePath());
    sockets.Plug("b", second->SlavePath());
    sockets.Plug("c", paced->SlavePath());
    for (const double deadline = Now() + 30; LogLines(log).size() < 2 && Now() < deadline;) {
      Sleep(0.02);
    }
    ASSERT_EQ(LogLines(log).size(), 2u) << station.Describe();
    ASSERT_TRUE(station.WaitFor(
        [](const json& e) { return Is("progress", "c")(e) && e.value("records_sent", 0) > 0; }, 20))
        << station.Describe();
    for (const json& e : station.Events()) {
      if (Is("started")(e)) runIds.push_back(e.value("run_id", ""));
    }
    // The workers and their station, at once: nothing of theirs ends as it would.
    std::vector<pid_t> all = station.Children();
    all.push_back(station.Pid());
    for (const pid_t pid : all) kill(pid, SIGKILL);
    station.Wait(5);
    // What the rest of the test is about: two runs logged, the third under way when killed.
    ASSERT_EQ(station.Count(Is("ended", "c")), 0) << station.Describe();
    ASSERT_EQ(LogLines(log).size(), 2u) << cli_test::ReadFile(log);
  }
  ASSERT_EQ(runIds.size(), 3u);
  EXPECT_EQ(RowsOf(store, "under_way = 0"), 0) << "none had committed its end";
  // Started again with its sockets empty: it writes no unit, it only finds the runs again.
  for (const char* name : {"a", "b", "c"}) sockets.Pull(name);
  Station again({"--json", "--log", log, "--store", store, sockets.path()});
  ASSERT_TRUE(again.WaitFor(Is("station"), 10)) << again.Describe();
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(10), 143);
  EXPECT_NE(again.Err().find("recorded 2 runs of the log"), std::string::npos) << again.Err();
  const std::vector<json> rows = StoreRows(store);
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::string, json> byId;
  for (const json& row : rows) byId[row.value("run_id", "")] = row;
  for (const json& line : LogLines(log)) {
    ASSERT_EQ(byId.count(line.value("run_id", "")), 1u) << line;
    ExpectRowIsLogLine(byId[line.value("run_id", "")], line);
  }
  const std::vector<json> interruptedRows = StoreRows(store, {"--result", "interrupted"});
  ASSERT_EQ(interruptedRows.size(), 1u) << again.Err();
  const json& interrupted = interruptedRows[0];
  EXPECT_EQ(interrupted.value("slot", ""), "c") << interrupted;
  EXPECT_EQ(interrupted.value("note", ""), "no end was recorded") << interrupted;
  EXPECT_NE(std::find(runIds.begin(), runIds.end(), interrupted.value("run_id", "")), runIds.end());
  std::printf("[ killed together ] flashed 2 ok + 1 cut, log lines %zu, store rows %zu\n",
              LogLines(log).size(), rows.size());
}

// Bringing a long log into the store at the start is a wait too: a signal ends it, and the
// station with it.
TEST(StationRecords, ASignalEndsBringingInALongLog) {
  const std::string log = TempPath("long.jsonl");
  const std::string store = TempPath("long.sqlite");
  ASSERT_EQ(
      cli_test::Shell(
          "python3 -c 'import json, sys, uuid\n"
          "with open(sys.argv[1], \"w\") as f:\n"
          "  for i in range(100000):\n"
          "    f.write(json.dumps({\"candidates\": [\"/dev/ttyUSB0\"], \"failure_code\": None, "
          "\"info\": \"SN %d\" % i, \"records_sent\": 35, \"records_total\": 35, \"result\": "
          "\"ok\", \"run_id\": str(uuid.uuid4()), \"seconds\": {\"total\": 1.5}, \"time\": "
          "\"2026-12-17T08:00:00.000+09:00\", \"version\": \"1.10\"}, "
          "separators=(\",\", \":\"), sort_keys=True) + \"\\n\")\n"
          "print(\"made\")' " +
          log),
      "made\n");
  Sockets sockets;
  Station station({"--json", "--log", log, "--store", store, sockets.path()});
  // Its first runs are in: it is bringing the log in.
  for (const double deadline = Now() + 30; RowsOf(store) <= 0 && Now() < deadline;) Sleep(0.05);
  ASSERT_GT(RowsOf(store), 0) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(30), 143) << station.Describe();
  EXPECT_LT(RowsOf(store), 100000) << "the whole log was brought in before the signal was heard";
  EXPECT_EQ(station.Err().find("recorded 100000 runs"), std::string::npos) << station.Err();
}

// A database of its own in the shared cluster, reached over TCP through a proxy the test can cut,
// as the role `role` (password `role`): its conninfo (PGPASSWORD for the station).
std::string ProxiedLine(const std::string& name, const std::string& role, const TcpProxy& proxy) {
  PgCluster& cluster = SharedCluster();
  if (LineDatabase(name).empty()) return {};
  EXPECT_EQ(
      cluster.Sql("postgres", "CREATE ROLE " + role + " LOGIN SUPERUSER PASSWORD '" + role + "'"),
      "");
  return "host=127.0.0.1 port=" + std::to_string(proxy.Port()) + " user=" + role +
         " dbname=" + name;
}

int ClusterPort() {
  const std::string conninfo = SharedCluster().TcpConninfo("postgres", "x");
  const std::size_t at = conninfo.find("port=");
  return std::stoi(conninfo.substr(at + 5));
}

// The uploader is watched: killed, it is started again and says so; a server that accepts and
// never answers is given up within the connection's time-out and said; a network cut in the middle
// of a batch is given up at the batch's deadline and the batch sent again; a DBA's lock shows how
// many wait. What waits is counted from the outbox: never 0 while it is not.
TEST(StationUploader, AnUploaderKilledIsStartedAgainAndEveryRunArrives) {
  const std::string line = LineDatabase("killed_uploader");
  if (line.empty()) return;
  auto unit = Sim({"--keep-serving"});
  Sockets sockets;
  const std::string log = TempPath("uploader.jsonl");
  const std::string store = TempPath("uploader.sqlite");
  Station station({"--json", "--log", log, "--store", store, "--line-store", line, "--image",
                   kSmallImage, sockets.path()});
  int units = 0;
  WriteUnit(station, sockets, *unit, ++units);
  ASSERT_TRUE(LineCaughtUp(station, 20)) << station.Describe();
  const pid_t uploader = UploaderOf(station);
  ASSERT_GT(uploader, 0);
  kill(uploader, SIGKILL);
  WriteUnit(station, sockets, *unit, ++units);
  WriteUnit(station, sockets, *unit, ++units);
  EXPECT_TRUE(station.WaitFor(
      [&station](const json&) {
        return station.Err().find(
                   "the uploader to the line's store ended (signal 9); it is "
                   "started again") != std::string::npos;
      },
      10))
      << station.Describe();
  EXPECT_TRUE(LineCaughtUp(station, 30)) << station.Describe();
  EXPECT_NE(UploaderOf(station), uploader);
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  ExpectStoreIsLog(line, log, true);
  std::printf("[ uploader killed ] flashed %d, log lines %zu, store rows %d, line rows %zu\n",
              units, LogLines(log).size(), RowsOf(store), StoreRows(line, {}, true).size());
}

TEST(StationUploader, AServerThatNeverAnswersIsSaidAndWhatWaitsCounted) {
  TcpProxy nowhere(0);
  auto unit = Sim({});
  Sockets sockets;
  const std::string store = TempPath("unanswered.sqlite");
  Station station({"--json", "--store", store, "--line-store",
                   "host=127.0.0.1 port=" + std::to_string(nowhere.Port()) + " dbname=line",
                   "--image", kSmallImage, sockets.path()});
  sockets.Plug("a", unit->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended", "a"), 20)) << station.Describe();
  // Counted from the outbox at once, whatever the uploader is waiting for.
  EXPECT_TRUE(station.WaitFor(
      [](const json& e) { return Is("line_store")(e) && e.value("waiting", 0) == 1; }, 5))
      << station.Describe();
  // The connection's default time-out (10 s) gives the server up, and says why.
  EXPECT_TRUE(station.WaitFor(
      [](const json& e) {
        return Is("line_store")(e) && e.value("waiting", 0) == 1 && e["reason"].is_string() &&
               e.value("reason", "").find("no answer") != std::string::npos;
      },
      30))
      << station.Describe();
  EXPECT_GE(nowhere.Accepted(), 1);
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
}

TEST(StationUploader, ANetworkCutInTheMiddleOfABatchIsGivenUpAndTheBatchSentAgain) {
  TcpProxy proxy(ClusterPort());
  const std::string line = ProxiedLine("cut", "cut_station", proxy);
  if (line.empty()) return;
  static constexpr int kRuns = 5000;
  const std::string store = TempPath("cut.sqlite");
  MakeBacklog(store, kRuns);
  // The connection, the tables and about a batch and a half (a row is some 400 bytes), then the
  // network stops carrying: what it carried after that is lost, and that connection never
  // carries again.
  proxy.CutAfter(300000);
  Sockets sockets;
  Station station({"--json", "--store", store, "--line-store", line, sockets.path()},
                  StationStart{{"PGPASSWORD=cut_station"}, -1, {}});
  ASSERT_TRUE(proxy.WaitFor([](TcpProxy& p) { return p.Dropped() > 0; }, 60)) << station.Describe();
  proxy.Resume();
  EXPECT_TRUE(station.WaitFor(
      [](const json& e) { return Is("line_store")(e) && e.value("waiting", 0) > 0; }, 5));
  // Within the batch's deadline (30 s) and a reconnection, every run is in.
  EXPECT_TRUE(LineCaughtUp(station, 90)) << station.Describe();
  EXPECT_NE(station.Err().find("no answer within 30 s"), std::string::npos) << station.Err();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  EXPECT_EQ(SharedCluster().Sql("cut", "SELECT count(*), count(DISTINCT run_id) FROM runs"),
            std::to_string(kRuns) + "|" + std::to_string(kRuns));
  std::printf("[ network cut ] store rows %d, line rows %s\n", RowsOf(store),
              SharedCluster().Sql("cut", "SELECT count(*) FROM runs").c_str());
}

TEST(StationUploader, ALockOnTheLineShowsWhatWaits) {
  const std::string line = LineDatabase("dba_lock");
  if (line.empty()) return;
  auto unit = Sim({"--keep-serving"});
  Sockets sockets;
  const std::string store = TempPath("dba.sqlite");
  Station station(
      {"--json", "--store", store, "--line-store", line, "--image", kSmallImage, sockets.path()});
  WriteUnit(station, sockets, *unit, 1);
  ASSERT_TRUE(LineCaughtUp(station, 20)) << station.Describe();
  Helper dba({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", SharedCluster().Conninfo("dba_lock")});
  dba.Say("BEGIN; LOCK TABLE runs IN ACCESS EXCLUSIVE MODE; \\echo locked\n");
  ASSERT_TRUE(dba.WaitFor("locked", 10));
  WriteUnit(station, sockets, *unit, 2);
  WriteUnit(station, sockets, *unit, 3);
  EXPECT_TRUE(station.WaitFor(
      [&station](const json&) { return Last(station, "line_store", "").value("waiting", 0) == 2; },
      10))
      << station.Describe();
  dba.Say("COMMIT; \\echo done\n");
  ASSERT_TRUE(dba.WaitFor("done", 10));
  EXPECT_TRUE(LineCaughtUp(station, 40)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  EXPECT_EQ(SharedCluster().Sql("dba_lock", "SELECT count(*) FROM runs"), "3");
}

// Text is text: a unit whose information line holds bytes that are not UTF-8, and one whose
// Japanese line the 128-byte buffer cut in a character, are in the log, the store and the line
// alike, and the runs behind them reach the line; the CSV is UTF-8.
TEST(StationLine, InformationLinesThatAreNoUtf8ReachTheLineAsTheLogHasThem) {
  const std::string line = LineDatabase("text");
  if (line.empty()) return;
  std::string japanese;
  while (japanese.size() < 150) japanese += "品番日本語";
  auto raw = Sim({"--answer", "ati3=SN \xff\xfe 57000001"});
  auto cut = Sim({"--answer", "ati3=" + japanese});
  auto plain = Sim({"--answer", "ati3=SN 57000003"});
  Sockets sockets;
  const std::string log = TempPath("text.jsonl");
  const std::string store = TempPath("text.sqlite");
  Station station({"--json", "--log", log, "--store", store, "--line-store", line, "--image",
                   kSmallImage, sockets.path()});
  sockets.Plug("a", raw->SlavePath());
  sockets.Plug("b", cut->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended"), 20, 2)) << station.Describe();
  sockets.Plug("c", plain->SlavePath());
  ASSERT_TRUE(station.WaitFor(Is("ended", "c"), 20)) << station.Describe();
  EXPECT_TRUE(LineCaughtUp(station, 20)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  ExpectStoreIsLog(store, log);
  ExpectStoreIsLog(line, log, true);
  for (const json& row : StoreRows(store)) {
    const std::string info = row.value("info", "");
    if (row.value("slot", "") == "b") {
      EXPECT_EQ(info.find("\xef\xbf\xbd"), std::string::npos) << "cut at a character: " << info;
      EXPECT_EQ(japanese.rfind(info, 0), 0u) << info;
    }
    if (row.value("slot", "") == "a") {
      EXPECT_EQ(info, "SN \xef\xbf\xbd\xef\xbf\xbd 57000001");
    }
  }
  for (const char* which : {"--store", "--line-store"}) {
    const cli_test::CliResult csv =
        cli_test::RunProgram({kCli, "--history", which,
                              std::string(which) == "--store" ? store : line, "--format", "csv"},
                             10);
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const std::string path = TempPath("text.csv");
    std::ofstream(path, std::ios::binary) << csv.out;
    EXPECT_EQ(cli_test::Shell("python3 -c 'import sys; open(sys.argv[1], encoding=\"utf-8\", "
                              "errors=\"strict\").read(); print(\"utf-8\")' " +
                              path),
              "utf-8\n")
        << which;
  }
}

// Rows the line refuses for their content (a number out of its range, a time it cannot read) are
// set aside with the server's reason, said, and never hold back the runs behind them.
TEST(StationLine, RowsTheLineRefusesAreSetAsideAndTheRestArrive) {
  const std::string line = LineDatabase("refused");
  if (line.empty()) return;
  const std::string store = TempPath("refused.sqlite");
  MakeBacklog(store, 40,
              {"UPDATE runs SET records_total = 99999999999 WHERE id = 5",
               "UPDATE runs SET started_at = 'not a time' WHERE id = 30"});
  Sockets sockets;
  Station station({"--json", "--store", store, "--line-store", line, sockets.path()});
  EXPECT_TRUE(station.WaitFor(
      [&station](const json&) {
        const json last = Last(station, "line_store", "");
        return last.value("waiting", -1) == 0 && last.value("set_aside", 0) == 2;
      },
      30))
      << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  EXPECT_EQ(SharedCluster().Sql("refused", "SELECT count(*) FROM runs"), "38");
  EXPECT_NE(station.Err().find("out of range for type integer"), std::string::npos)
      << station.Err();
  EXPECT_NE(station.Err().find("invalid input syntax for type timestamp"), std::string::npos)
      << station.Err();
  EXPECT_NE(station.Err().find("(table set_aside)"), std::string::npos) << station.Err();
}

// What --history prints is inert and reads times alike in both stores: a CSV field that would be
// a formula is quoted and led by ', the table escapes a device's control bytes, and the two
// stores give the same CSV (every digit of the seconds) for the same filters; --until now in
// Tokyo finds every run, a date alone as --since and --until the whole day, and a time neither
// store can read is refused by both.
TEST(StationHistory, IsInertAndTheSameFromBothStores) {
  const std::string line = LineDatabase("inert");
  if (line.empty()) return;
  const std::string formula = "=HYPERLINK(\"http://evil.example\",\"SN 57000001\")";
  // Three runs of a moment ago, a millisecond apart, with what devices may send (the simulator
  // sends no control characters: the rows are made as a station of an older program left them).
  const std::string store = TempPath("inert.sqlite");
  MakeBacklog(store, 3,
              {"UPDATE runs SET started_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-10 seconds', "
               "'+' || (id / 1000.0) || ' seconds'), detection_seconds = 0.1 + 0.2",
               "UPDATE runs SET info = char(61) || 'HYPERLINK(' || char(34) || "
               "'http://evil.example' || char(34) || ',' || char(34) || 'SN 57000001' || "
               "char(34) || ')' WHERE id = 1",
               "UPDATE runs SET info = 'SN 57000018' || char(8, 8, 8) || '99' WHERE id = 2",
               "UPDATE runs SET info = char(27) || '[2J' || char(27) || '[HSN 57000020' "
               "WHERE id = 3"});
  Sockets sockets;
  Station station({"--json", "--store", store, "--line-store", line, sockets.path()});
  EXPECT_TRUE(LineCaughtUp(station, 20)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);

  const cli_test::Locale tokyo = {"TZ=Asia/Tokyo"};
  const auto history = [&](bool ofLine, std::vector<std::string> args) {
    std::vector<std::string> argv = {kCli, "--history", ofLine ? "--line-store" : "--store",
                                     ofLine ? line : store};
    argv.insert(argv.end(), args.begin(), args.end());
    return cli_test::RunProgram(argv, 10, tokyo);
  };
  // The day of the runs in Tokyo.
  const std::vector<json> rows = StoreRows(store);
  ASSERT_EQ(rows.size(), 3u);
  std::string day =
      cli_test::Shell("TZ=Asia/Tokyo date -d '" + rows[0].value("started_at", "") + "' +%F");
  day.pop_back();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    int rows;  // CSV rows after the header; -1: not counted
  } cases[] = {
      {{"--format", "csv"}, 0, 3},
      {{"--format", "csv", "--until", "now"}, 0, 3},
      {{"--format", "csv", "--since", day, "--until", day}, 0, 3},
      {{"--format", "csv", "--since", "now"}, 1, 0},
      {{"--format", "csv", "--since", "2027"}, 2, -1},
      {{"--format", "csv", "--until", "2030"}, 2, -1},
      {{"--format", "csv", "--since", "2026-02-30"}, 2, -1},
      {{"--format", "json"}, 0, -1},
  };
  for (const auto& c : cases) {
    const cli_test::CliResult local = history(false, c.args);
    const cli_test::CliResult remote = history(true, c.args);
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    EXPECT_EQ(local.exitCode, c.exitCode) << what << local.err;
    EXPECT_EQ(remote.exitCode, c.exitCode) << what << remote.err;
    EXPECT_EQ(local.out, remote.out) << what;
    EXPECT_EQ(local.err, remote.err) << what;
    if (c.rows >= 0) {
      EXPECT_EQ(std::count(local.out.begin(), local.out.end(), '\n'), c.rows + 1)  // the header
          << what << local.out;
    }
  }
  // Every digit of the seconds, not SQLite's 15.
  const std::string csv = history(true, {"--format", "csv"}).out;
  EXPECT_NE(csv.find(",0.30000000000000004,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",1.012345678901234"), std::string::npos) << csv;
  // A spreadsheet reads the formula as text.
  const std::string csvPath = TempPath("inert.csv");
  std::ofstream(csvPath, std::ios::binary) << history(true, {"--format", "csv"}).out;
  const std::string infos = cli_test::Shell(
      "python3 -c 'import csv, json, sys\n"
      "print(json.dumps([r[\"info\"] for r in csv.DictReader(open(sys.argv[1], "
      "newline=\"\"))]))' " +
      csvPath);
  EXPECT_NE(infos.find(json("'" + formula).dump()), std::string::npos) << infos;
  // The table shows the control bytes escaped, from both stores.
  for (const bool ofLine : {false, true}) {
    const cli_test::CliResult table = history(ofLine, {});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.out.find_first_of("\x1b\b"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("SN 57000018\\x08\\x08\\x0899"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\\x1b[2J\\x1b[HSN 57000020"), std::string::npos) << table.out;
  }
}

// Every wait ends on a signal: --history against a server that takes the connection and never
// answers ends at SIGINT (a FIFO as --store is refused at once: StationArguments).
TEST(StationHistory, AServerThatNeverAnswersIsLeftAtASignal) {
  TcpProxy nowhere(0);
  cli_test::Program history(
      {kCli, "--history", "--line-store",
       "host=127.0.0.1 port=" + std::to_string(nowhere.Port()) + " dbname=line connect_timeout=0"},
      false);
  ASSERT_TRUE(nowhere.WaitFor([](TcpProxy& p) { return p.Accepted() > 0; }, 10));
  history.Signal(SIGINT);
  const cli_test::CliResult r = history.Finish(10);
  EXPECT_EQ(r.exitCode, 130) << cli_test::Describe(r);
}

// A store moved away mid-shift (mv runs.sqlite* archive/) is noticed and said: new runs go to a
// new store at the path, the old one's waiting runs are still sent, and every run reaches the
// line once.
TEST(StationLine, AStoreMovedAwayIsSaidAndEveryRunStillReachesTheLine) {
  const std::string line = LineDatabase("moved");
  if (line.empty()) return;
  auto unit = Sim({"--keep-serving"});
  Sockets sockets;
  const std::string folder = TempPath("moved-state");
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/archive").c_str(), 0700);
  const std::string log = TempPath("moved.jsonl");
  const std::string store = folder + "/runs.sqlite";
  Station station({"--json", "--log", log, "--store", store, "--line-store", line, "--image",
                   kSmallImage, sockets.path()});
  WriteUnit(station, sockets, *unit, 1);
  WriteUnit(station, sockets, *unit, 2);
  ASSERT_EQ(std::system(("mv '" + store + "'* '" + folder + "/archive/'").c_str()), 0);
  EXPECT_TRUE(station.WaitFor(
      [&station](const json&) {
        return station.Err().find("was moved away or removed") != std::string::npos;
      },
      10))
      << station.Describe();
  WriteUnit(station, sockets, *unit, 3);
  WriteUnit(station, sockets, *unit, 4);
  EXPECT_TRUE(LineCaughtUp(station, 30)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  ExpectStoreIsLog(line, log, true);
  EXPECT_EQ(RowsOf(store) + RowsOf(folder + "/archive/runs.sqlite"), 4);
}

// A store with a part overwritten is said at the start; --history says it is damaged. The 8 KB
// overwritten start at a page of the runs themselves (the middle of the file may as well hold
// only an index, which --history never reads).
TEST(StationStore, ADamagedStoreIsSaid) {
  const std::string store = TempPath("damaged.sqlite");
  MakeBacklog(store, 5000);
  const std::string broken = cli_test::Shell(
      "python3 -c 'import sqlite3, sys\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "size = db.execute(\"PRAGMA page_size\").fetchone()[0]\n"
      "pages = [p for (p,) in db.execute(\"SELECT pageno FROM dbstat WHERE name = ? AND "
      "pagetype = ? ORDER BY pageno\", (\"runs\", \"leaf\"))]\n"
      "db.close()\n"
      "f = open(sys.argv[1], \"r+b\"); f.seek((pages[len(pages) // 2] - 1) * size)\n"
      "f.write(b\"Z\" * 8192)\n"
      "print(\"broken\")' " +
      store);
  ASSERT_EQ(broken, "broken\n");
  Sockets sockets;
  Station station({"--json", "--store", store, sockets.path()});
  ASSERT_TRUE(station.WaitFor(Is("station"), 10)) << station.Describe();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(10), 143);
  EXPECT_NE(station.Err().find("the store " + store + " is damaged"), std::string::npos)
      << station.Err();
  const cli_test::CliResult history =
      cli_test::RunProgram({kCli, "--history", "--store", store, "--format", "csv"}, 10);
  EXPECT_EQ(history.exitCode, 2) << history.err;
  EXPECT_NE(history.err.find("is damaged"), std::string::npos) << history.err;
}

// libpq's notices and a password file's warning are said once, not at every reconnection.
TEST(StationUploader, LibpqsNoticesAreSaidOnce) {
  TcpProxy proxy(ClusterPort());
  const std::string line = ProxiedLine("notices", "notice_station", proxy);
  if (line.empty()) return;
  const auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++n;
    }
    return n;
  };
  {
    // Each reconnection makes the tables again (CREATE ... IF NOT EXISTS: a NOTICE each time).
    auto unit = Sim({"--keep-serving"});
    Sockets sockets;
    const std::string store = TempPath("notices.sqlite");
    Station station(
        {"--json", "--store", store, "--line-store", line, "--image", kSmallImage, sockets.path()},
        StationStart{{"PGPASSWORD=notice_station"}, -1, {}});
    for (int units = 1; units <= 3; ++units) {
      const long before = proxy.Accepted();
      WriteUnit(station, sockets, *unit, units);
      EXPECT_TRUE(LineCaughtUp(station, 30)) << station.Describe();
      if (units > 1) {
        EXPECT_GT(proxy.Accepted(), before);
      }
      proxy.CloseAll();  // the line goes away under the uploader: it connects again
    }
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(10), 143);
    EXPECT_EQ(count(station.Err(), "already exists, skipping"), 1) << station.Err();
  }
  {
    // A password file group and world may read: libpq warns at each connection, and ignores it.
    const std::string passfile = TempPath("pgpass");
    std::ofstream(passfile) << "*:*:*:notice_station:notice_station\n";
    chmod(passfile.c_str(), 0644);
    Sockets sockets;
    const std::string store = TempPath("passfile.sqlite");
    const long before = proxy.Accepted();
    Station station({"--json", "--store", store, "--line-store", line, sockets.path()},
                    StationStart{{"PGPASSFILE=" + passfile}, -1, {}});
    EXPECT_TRUE(proxy.WaitFor([before](TcpProxy& p) { return p.Accepted() >= before + 3; }, 30));
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(10), 143);
    EXPECT_EQ(count(station.Err(), "has group or world access"), 1) << station.Err();
  }
}

}  // namespace
}  // namespace station_test
