// q57tm3dl-cli --station against simulators on pseudo-terminals. Units are plugged in and pulled
// by making and removing links to the simulators' terminals in a temporary folder; on fixed
// ports the simulators' power is switched (--power-on-after, SIGUSR1 off, SIGUSR2 on). Most runs
// use --json and follow the event stream; every event seen is checked against the documented
// schema.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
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

void ExpectFields(const json& e, std::set<std::string> required, std::set<std::string> optional) {
  required.insert({"event", "time"});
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
      event != "output_dropped" && event != "line_store") {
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
  } else if (event == "ended") {
    ExpectFields(e,
                 {"slot", "unit", "run_id", "result", "failure_code", "ident", "info",
                  "records_sent", "records_total", "seconds", "run"},
                 {"note", "firmware"});
    EXPECT_TRUE(IsRunId(e)) << e;
    // The run as the log keeps it, the same values.
    ASSERT_TRUE(e["run"].is_object()) << e;
    for (const char* key : {"run_id", "result", "failure_code", "ident", "info", "records_sent"}) {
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
    ExpectFields(e, {"waiting", "reason"}, {});
    EXPECT_TRUE(IsInt(e, "waiting") && IsTextOrNull(e, "reason")) << e;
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
    for (const char* key : {"ok", "failed", "no_answer", "interrupted"}) {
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

// Waits until the line's database holds `runs` runs and the station says nothing waits for the
// line. The database first: a run can reach the line between two of the uploader's reports, which
// then say nothing new, so the station's last report alone may be one from before the run.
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
  return station.WaitUntil(
      [&station] {
        const json last = Last(station, "line_store", "");
        return last.is_object() && last.value("waiting", -1) == 0 && last["reason"].is_null();
      },
      std::max(1.0, deadline - Now()));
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
  EXPECT_EQ(StoreRows(store).at(0).value("station", ""), host) << "the host name by default";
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
  std::vector<std::string> argv = {kCli};
  for (const std::string& arg : GetParam().args) {
    argv.push_back(arg == "@DIR" ? folder : arg == "@FILE" ? file : arg);
  }
  const cli_test::CliResult r = cli_test::RunProgram(argv, 10, OwnFolders());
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
                 "give table, csv or json"}),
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

// An entry this user may not open says so, with the group to join, and is never written.
TEST(StationReasons, PortThisUserMayNotOpenSaysPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the station as another user";
  // The user must reach the program (a checkout under a private home folder keeps it out).
  if (std::system(
          ("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" + kCli + "'")
              .c_str()) != 0) {
    GTEST_SKIP() << "the user nobody cannot run " << kCli;
  }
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
      {"newer schema", base, {}, "has schema version 99, newer than this program's 1"},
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
  for (int units = 1; units <= 2; ++units) {
    sockets.Plug("a", unit->SlavePath());
    ASSERT_TRUE(station.WaitFor(Is("ended", "a"), 20, units)) << station.Describe();
    sockets.Pull("a");
    ASSERT_TRUE(station.WaitFor(Is("removed", "a"), 10, units)) << station.Describe();
  }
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
  {
    Sockets sockets;
    Station station({"--json", "--store", store, sockets.path()});
    ASSERT_TRUE(station.WaitFor(Is("station"), 10));
    station.Signal(SIGTERM);
    station.Wait(10);
  }
  const std::string made = cli_test::Shell(
      "python3 -c 'import sqlite3, sys, uuid\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "ids = [str(uuid.uuid4()) for _ in range(" +
      std::to_string(kRuns) +
      ")]\n"
      "db.executemany(\"INSERT INTO runs (run_id, station, candidates, image_version, "
      "records_total, records_sent, result, started_at, ended_at, total_seconds, "
      "program_version) VALUES (?, \\x27st\\x27, \\x27[]\\x27, \\x271.10\\x27, 35, 35, "
      "\\x27ok\\x27, \\x272026-12-17T08:00:00.000Z\\x27, \\x272026-12-17T08:00:01.000Z\\x27, 1.0, "
      "\\x271.0.0\\x27)\", [(i,) for i in ids])\n"
      "db.executemany(\"INSERT INTO outbox (run_id) VALUES (?)\", [(i,) for i in ids])\n"
      "db.commit()\n"
      "print(\"made\")' " +
      store);
  ASSERT_EQ(made, "made\n");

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
