// q57tm3dl-cli --history --summary against the station's store and the line's PostgreSQL holding
// the same runs (the store filled here, the line by the uploader's own batches): the same bytes
// from both for every format and window, what it refuses, and a wait for a server that never
// answers ended by a signal.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/store/line_store.h"
#include "cli/store/run_store.h"
#include "tests/integration/cli/cli_harness.h"
#include "tests/integration/station/pg_cluster.h"

namespace slot_summary_test {
namespace {

using nlohmann::json;

const std::string kCli = Q57_CLI;

struct ShiftRun {
  std::string station;
  std::string slot;
  std::string label;
  cli::RunResult result;
  int code;
  std::string time;
};

constexpr cli::RunResult kOk = cli::RunResult::kOk;
constexpr cli::RunResult kFailed = cli::RunResult::kFailed;

// Two stations over two days in Tokyo's time, with names as folders and label files may give
// them: a formula, control characters, a slot whose name is no UTF-8 (a store of an older program).
const std::vector<ShiftRun> kRuns = {
    {"bench-1", "port10", "Bay 10", kOk, 0, "2026-12-17T08:00:00.120+09:00"},
    {"bench-1", "port10", "Bay 10", kFailed, 9, "2026-12-17T08:01:00+09:00"},
    {"bench-1", "port2", "Bay 2", kFailed, 8, "2026-12-17T09:00:00+09:00"},
    {"bench-1", "port2", "Bay 2", kFailed, 12, "2026-12-17T09:01:00+09:00"},
    {"bench-1", "port2", "Bay 2", kFailed, 8, "2026-12-17T09:02:00+09:00"},
    {"bench-1", "port2", "Bay 2", kFailed, 0, "2026-12-17T09:03:00+09:00"},
    {"bench-1", "port2", "Bay 2", cli::RunResult::kNoDevice, 0, "2026-12-17T09:04:00+09:00"},
    {"bench-1", "port2", "Bay 2", cli::RunResult::kInterrupted, 0, "2026-12-17T09:05:00+09:00"},
    {"bench-1", "port2", "Bay 2", kOk, 0, "2026-12-18T09:00:00+09:00"},
    {"bench-1", "", "", kFailed, 5, "2026-12-17T10:00:00+09:00"},
    {"=HYPERLINK(\"http://evil.example\")", "port1", "\x1b[2JBay 1", kOk, 0,
     "2026-12-17T11:00:00+09:00"},
    {"bench-2",
     "port\xff"
     "3",
     "Bay 3", kFailed, 12, "2026-12-17T23:59:59.999+09:00"},
    {"bench-2",
     "port\xff"
     "3",
     "Bay 3", kOk, 0, "2026-12-18T00:00:00+09:00"},
};

// The station's store and the line's database, holding the same runs.
class SummaryStores : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new station_test::PgCluster();
    if (!cluster_->Problem().empty()) return;
    store_ = cli_test::TempPath("runs.sqlite");
    cli::store::RunStore store;
    ASSERT_EQ(store.Open(store_), "");
    int number = 0;
    for (const ShiftRun& run : kRuns) {
      cli::RunRecord o;
      char id[64];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++number);
      o.runId = id;
      o.time = run.time;
      o.slot = run.slot;
      o.label = run.label;
      o.result = run.result;
      o.failureCode = run.code;
      o.info = "Q57TM3 FW 1.00 SN " + std::to_string(57000000 + number);
      o.recordsTotal = 35;
      o.recordsSent = run.result == kOk ? 35 : 3;
      o.totalSeconds = 1.5;
      ASSERT_EQ(store.Record(o, {run.station, "1.10", std::string(64, 'a'), "1.0.0", "", ""}), "");
    }
    // Made as an older program left it: a slot's name that is no UTF-8.
    ASSERT_TRUE(store.database().Execute(
        "UPDATE runs SET slot = 'port' || CAST(x'ff' AS TEXT) || '3' WHERE station = 'bench-2'"));
    ASSERT_EQ(cluster_->Sql("postgres", "CREATE DATABASE summary"), "");
    line_ = cluster_->Conninfo("summary");
    cli::store::PgConnection line;
    ASSERT_EQ(line.Connect(line_), "");
    ASSERT_EQ(cli::store::MigrateLineStore(line), "");
    cli::store::UploadStep step;
    do {
      step = cli::store::UploadBatch(store, line, 5);
    } while (step.error.empty() && step.waiting > 0);
    ASSERT_EQ(step.error, "");
    ASSERT_EQ(cluster_->Sql("summary", "SELECT count(*) FROM runs"), std::to_string(kRuns.size()));
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    if (!cluster_->Problem().empty()) GTEST_SKIP() << "no PostgreSQL: " << cluster_->Problem();
  }

  static cli_test::CliResult Summary(bool ofLine, const std::vector<std::string>& args,
                                     const cli_test::Locale& locale = {"TZ=Asia/Tokyo"}) {
    std::vector<std::string> argv = {kCli, "--history", "--summary",
                                     ofLine ? "--line-store" : "--store", ofLine ? line_ : store_};
    argv.insert(argv.end(), args.begin(), args.end());
    return cli_test::RunProgram(argv, 30, locale);
  }

  static station_test::PgCluster* cluster_;
  static std::string store_;
  static std::string line_;
};

station_test::PgCluster* SummaryStores::cluster_ = nullptr;
std::string SummaryStores::store_;
std::string SummaryStores::line_;

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(json::parse(text.substr(at, end - at), nullptr, false));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST_F(SummaryStores, AreTheSameFromBothStores) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    int slots;  // -1: not counted
  } cases[] = {
      {{}, 0, -1},
      {{"--format", "csv"}, 0, 5},
      {{"--format", "json"}, 0, 5},
      {{"--format", "json", "--until", "now"}, 0, 5},
      {{"--format", "json", "--since", "2026-12-17", "--until", "2026-12-17"}, 0, 5},
      {{"--format", "json", "--since", "2026-12-18"}, 0, 2},
      {{"--format", "csv", "--since", "2026-12-17T08:00:00.120", "--until", "2026-12-17T08:01"},
       0,
       1},
      {{"--format", "json", "--since", "2026-12-17T00:00:00.121Z"}, 0, 4},  // 09:00:00.121 Tokyo
      {{"--format", "json", "--since", "now"}, 1, 0},
      {{"--since", "2027"}, 2, 0},
      {{"--format", "csv", "--until", "2026-02-30"}, 2, 0},
  };
  for (const auto& c : cases) {
    const cli_test::CliResult local = Summary(false, c.args);
    const cli_test::CliResult remote = Summary(true, c.args);
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    EXPECT_EQ(local.exitCode, c.exitCode) << what << local.err;
    EXPECT_EQ(remote.exitCode, c.exitCode) << what << remote.err;
    EXPECT_EQ(local.out, remote.out) << what;
    EXPECT_EQ(local.err, remote.err) << what;
    if (c.exitCode == 2) {
      EXPECT_EQ(local.out, "") << what;
    }
    if (c.slots >= 0 && c.exitCode != 2) {
      const bool csv = std::find(c.args.begin(), c.args.end(), "csv") != c.args.end();
      EXPECT_EQ(std::count(local.out.begin(), local.out.end(), '\n'), c.slots + (csv ? 1 : 0))
          << what << local.out;
    }
  }
  // What the slots hold: bench-1's Bay 2 (a worn socket) failed 4 units, the pulled one and the
  // one without a code among them, and its no-answer and interrupted runs are no units.
  const std::vector<json> slots = JsonLines(Summary(true, {"--format", "json"}).out);
  ASSERT_EQ(slots.size(), 5u);
  EXPECT_EQ(slots[0], json::parse(R"json({"station":"=HYPERLINK(\"http://evil.example\")",
      "slot":"port1","label":"\u001b[2JBay 1","ok":1,"failed":0,"yield":1.0,
      "failed_by_code":{}})json"));
  EXPECT_EQ(slots[1]["slot"], nullptr);
  EXPECT_EQ(slots[2], json::parse(R"({"station":"bench-1","slot":"port2","label":"Bay 2",
      "ok":1,"failed":4,"yield":0.2,"failed_by_code":{"008":2,"012":1,"none":1}})"));
  EXPECT_EQ(slots[3]["label"], "Bay 10");
  EXPECT_EQ(slots[4]["slot"], "port\uFFFD3");
  // The table escapes what a terminal would obey; the CSV quotes the formula.
  const cli_test::CliResult table = Summary(false, {});
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("\\x1b[2JBay 1"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("    1       4   20.0 %  008: 2, 012: 1, none: 1"), std::string::npos)
      << table.out;
  const std::string csv = Summary(false, {"--format", "csv"}).out;
  EXPECT_NE(csv.find("\r\n\"'=HYPERLINK(\"\"http://evil.example\"\")\",port1,"), std::string::npos)
      << csv;
}

// In Japanese, the refusals are said in Japanese and the rows are the same.
TEST_F(SummaryStores, JapaneseChangesTheMessagesNotTheRows) {
  const cli_test::Locale japanese = {"TZ=Asia/Tokyo", "LANG=ja_JP.UTF-8"};
  EXPECT_EQ(Summary(false, {"--format", "csv"}, japanese).out,
            Summary(true, {"--format", "csv"}).out);
  const cli_test::CliResult refused = Summary(true, {"--unit", "SN"}, japanese);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("--summary はスロットごと"), std::string::npos) << refused.err;
}

TEST(SummaryArguments, AreRefusedWithExitCode2) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--summary"}, "--summary goes with --history"},
      {{"--summary", "--since", "2026-12-17"}, "--summary goes with --history"},
      {{"--history", "--summary", "--format", "xml"}, "--format 'xml': give table, csv or json"},
      {{"--history", "--summary", "--unit", "SN 57000001"}, "not --unit, --result or --serial"},
      {{"--history", "--summary", "--result", "012"}, "not --unit, --result or --serial"},
      // A filter --summary would leave unused: refused, never ignored.
      {{"--history", "--summary", "--serial", "00042"}, "not --unit, --result or --serial"},
      {{"--history", "--summary", "--summary"}, "--summary"},
      {{"--history", "--summary=yes"}, "--summary"},
      {{"--history", "--summary", "--store", "/nonexistent/runs.sqlite"},
       "there is no store /nonexistent/runs.sqlite"},
      {{"--history", "--summary", "--line-store", "postgresql://st1:secret@line-db/line"},
       "a password in the connection string"},
      {{"--history", "--summary", "--station", "/dev/serial/by-path"}, "--history takes no ports"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const cli_test::CliResult r = cli_test::RunProgram(argv, 10);
    EXPECT_EQ(r.exitCode, 2) << what << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << what << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }
}

// A store damaged where the count reads it: the damage is said and no count is printed, since
// counts cut short would read as the slots' yield.
TEST(SummaryStore, ADamagedStoreIsSaidAndNothingCounted) {
  const std::string path = cli_test::TempPath("damaged.sqlite");
  {
    cli::store::RunStore store;
    ASSERT_EQ(store.Open(path), "");
    std::vector<cli::store::StoredRun> runs;
    for (int i = 0; i < 5000; ++i) {
      cli::RunRecord o;
      o.runId = "id-" + std::to_string(i);
      o.time = "2026-12-17T08:00:00+09:00";
      o.slot = "port" + std::to_string(i % 16);
      o.result = i % 7 == 0 ? kFailed : kOk;
      o.failureCode = i % 7 == 0 ? 8 : 0;
      o.info = "SN " + std::to_string(57000000 + i);
      runs.push_back({o, {"bench-1", "1.10", std::string(64, 'a'), "1.0.0", "", ""}});
    }
    ASSERT_EQ(store.Record(runs), "");
    ASSERT_TRUE(store.database().Execute("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(info.st_size / 2 / 4096 * 4096);
    const std::string noise(8192, '\x5a');
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  const cli_test::CliResult r =
      cli_test::RunProgram({kCli, "--history", "--summary", "--store", path}, 30);
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("the store " + path + " is damaged"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// A server that takes the connection and never answers: the wait ends at SIGINT.
TEST(SummaryLine, AServerThatNeverAnswersIsLeftAtASignal) {
  // A listening socket that never accepts: the kernel completes the connection, nobody answers.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  cli_test::Program summary({kCli, "--history", "--summary", "--line-store",
                             "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                                 " dbname=line connect_timeout=0"},
                            false);
  // The connection waits to be accepted: the program is waiting for the server.
  pollfd waiting{silent, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 10000), 1);
  summary.Signal(SIGINT);
  const cli_test::CliResult r = summary.Finish(10);
  close(silent);
  EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace slot_summary_test
