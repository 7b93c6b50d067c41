// The store of runs: a run and its outbox row recorded together and once, the files it refuses to
// open and why, a commit that fails or is killed leaving no half run, and --history's filters and
// formats over a few runs with awkward information lines.
#include "cli/store/run_store.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/store/history.h"

namespace cli::store {
namespace {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/run_store_test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

const StoreContext kContext{"bench-3", "1.10", std::string(64, 'a'), "1.0.0"};

RunOutcome MakeRun(const std::string& id, const std::string& info, RunResult result,
                   const std::string& time) {
  RunOutcome o;
  o.runId = id;
  o.time = time;
  o.port = "/dev/ttyUSB0";
  o.candidates = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
  o.ident = "Q-VARD Q-57TM3";
  o.info = info;
  o.recordsTotal = 9319;
  o.recordsSent = result == RunResult::kOk ? 9319 : 100;
  o.result = result;
  o.failureCode = result == RunResult::kFailed ? 9 : 0;
  o.slot = "port0";
  o.detectionSeconds = 0.46;
  o.transferSeconds = result == RunResult::kOk ? 45.1 : -1;
  o.totalSeconds = 48.1;
  return o;
}

std::int64_t Count(RunStore& store, const std::string& sql) {
  Statement count(store.database(), sql);
  return count.Step() ? count.Integer(0) : -1;
}

TEST(RunStore, RecordsARunWithItsOutboxRowOnceWhoeverRecordsIt) {
  TempFolder folder;
  RunStore worker;
  RunStore station;
  ASSERT_EQ(worker.Open(folder / "runs.sqlite"), "");
  ASSERT_EQ(station.Open(folder / "runs.sqlite"), "");
  const RunOutcome run = MakeRun("id-1", "Q57TM3 FW 1.00 SN 57000123", RunResult::kFailed,
                                 "2026-12-17T08:03:12.012+09:00");
  EXPECT_EQ(worker.Record(run, kContext), "");
  // The station records a run its worker had recorded before it vanished: left as it was.
  RunOutcome late = run;
  late.note = "the worker ended";
  EXPECT_EQ(station.Record(late, kContext), "");
  EXPECT_EQ(Count(station, "SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(Count(station, "SELECT count(*) FROM outbox WHERE run_id = 'id-1'"), 1);

  const HistoryRows found = QueryHistory(station, {});
  ASSERT_EQ(found.error, "");
  ASSERT_EQ(found.rows.size(), 1u);
  const nlohmann::json& row = found.rows[0];
  EXPECT_EQ(row["started_at"], "2026-12-16T23:03:12.012Z");  // UTC
  EXPECT_EQ(row["candidates"], nlohmann::json({"/dev/ttyUSB0", "/dev/ttyUSB1"}));
  EXPECT_EQ(row["failure_code"], 9);
  EXPECT_TRUE(row["note"].is_null());
  EXPECT_TRUE(row["transfer_seconds"].is_null());
  EXPECT_EQ(row["station"], "bench-3");
  EXPECT_EQ(row["image_sha256"], kContext.imageSha256);
  EXPECT_EQ(row["program_version"], "1.0.0");
  Statement mode(station.database(), "PRAGMA journal_mode");
  ASSERT_TRUE(mode.Step());
  EXPECT_EQ(mode.Text(0), "wal");
  EXPECT_EQ(Count(station, "PRAGMA synchronous"), 2);  // FULL
}

TEST(RunStore, RefusesWhatItCannotUseWithAClearReason) {
  TempFolder folder;
  std::ofstream(folder / "notes.txt") << "this is no database, just notes on the shift\n";
  std::ofstream(folder / "x.txt") << "x";
  {
    RunStore newer;
    ASSERT_EQ(newer.Open(folder / "newer.sqlite"), "");
    ASSERT_TRUE(newer.database().Execute("INSERT INTO schema_version VALUES (99)"));
  }
  RunStore holder;
  ASSERT_EQ(holder.Open(folder / "held.sqlite"), "");
  ASSERT_TRUE(holder.database().Execute("BEGIN IMMEDIATE"));

  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {folder / "notes.txt", "it is not a SQLite file"},
      {folder / "x.txt", "it is not a SQLite file"},  // short enough to pass for an empty one
      {folder / "newer.sqlite", "has schema version 99, newer than this program's 1"},
      {folder / "held.sqlite", "is locked by another program"},
      {folder / "no-such-folder/runs.sqlite", "cannot open the store"},
  };
  for (const auto& c : cases) {
    RunStore store;
    const std::string error = store.Open(c.path);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.path << ": " << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
  std::ifstream kept(folder / "x.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");
  // The default store's folder is made; so is one under a fresh state folder.
  RunStore made;
  EXPECT_EQ(made.Open(folder / "state/q57tm3dl/runs.sqlite", true), "");
  // --history on a file that is not there creates nothing.
  RunStore reader;
  EXPECT_NE(reader.OpenForReading(folder / "absent.sqlite").find("there is no store"),
            std::string::npos);
  EXPECT_NE(access((folder / "absent.sqlite").c_str(), F_OK), 0);
}

TEST(RunStore, AFailedCommitLeavesNoHalfRun) {
  TempFolder folder;
  RunStore store;
  ASSERT_EQ(store.Open(folder / "runs.sqlite"), "");
  // A full disk, as SQLite meets it: no page can be added.
  Statement pages(store.database(), "PRAGMA page_count");
  ASSERT_TRUE(pages.Step());
  const std::int64_t full = pages.Integer(0);
  ASSERT_TRUE(store.database().Execute("PRAGMA max_page_count=" + std::to_string(full)));
  std::string error;
  int recorded = 0;
  for (int i = 0; i < 200 && error.empty(); ++i) {
    error = store.Record(MakeRun("id-" + std::to_string(i), std::string(500, 'x'), RunResult::kOk,
                                 "2026-12-17T08:00:00+09:00"),
                         kContext);
    recorded += error.empty() ? 1 : 0;
  }
  EXPECT_NE(error.find("full"), std::string::npos) << error;
  EXPECT_EQ(Count(store, "SELECT count(*) FROM runs"), recorded);
  EXPECT_EQ(Count(store, "SELECT count(*) FROM outbox"), recorded);
}

// A process recording runs is killed at random moments; each time the store opens, passes
// SQLite's integrity check, and holds every run whole with its outbox row.
TEST(RunStore, SurvivesAWriterKilledDuringItsCommits) {
  TempFolder folder;
  const std::string path = folder / "runs.sqlite";
  std::mt19937 random(20);
  RunStore first;  // the file and its schema, before anyone is killed
  ASSERT_EQ(first.Open(path), "");
  for (int round = 0; round < 8; ++round) {
    const pid_t writer = fork();
    if (writer == 0) {
      RunStore store;
      if (!store.Open(path).empty()) _exit(1);
      for (int i = 0;; ++i) {
        store.Record(
            MakeRun(std::to_string(round) + "-" + std::to_string(i), "SN " + std::to_string(i),
                    RunResult::kOk, "2026-12-17T08:00:00+09:00"),
            kContext);
      }
    }
    usleep(static_cast<useconds_t>(50000 + random() % 250000));
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    RunStore store;
    ASSERT_EQ(store.Open(path), "");
    Statement check(store.database(), "PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.Text(0), "ok");
    EXPECT_EQ(Count(store, "SELECT count(*) FROM runs r JOIN outbox o USING (run_id)"),
              Count(store, "SELECT count(*) FROM runs"));
    EXPECT_EQ(Count(store, "SELECT count(*) FROM outbox"),
              Count(store, "SELECT count(*) FROM runs"));
  }
  RunStore store;
  ASSERT_EQ(store.Open(path), "");
  EXPECT_GT(Count(store, "SELECT count(*) FROM runs"), 0);
}

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    ASSERT_EQ(store_.Open(folder_ / "runs.sqlite"), "");
    for (const RunOutcome& run : {
             MakeRun("a", "Q57TM3 FW 1.00 SN 57000123", RunResult::kOk,
                     "2026-12-17T08:00:00+09:00"),
             MakeRun("b", "Q57TM3 FW 1.00 SN 57000124", RunResult::kFailed,
                     "2026-12-17T09:00:00+09:00"),
             MakeRun("c", "'; DROP TABLE runs; --", RunResult::kOk, "2026-12-17T10:00:00+09:00"),
             MakeRun("d", "SN \"7\", batch 3\r\nsecond line", RunResult::kNoDevice,
                     "2026-12-18T08:00:00+09:00"),
             MakeRun("e", "ユニット 甲 57000123", RunResult::kInterrupted,
                     "2026-12-18T09:00:00+09:00"),
         }) {
      ASSERT_EQ(store_.Record(run, kContext), "");
    }
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  std::string Ids(const HistoryFilter& filter) {
    const HistoryRows found = QueryHistory(store_, filter);
    if (!found.error.empty()) return "error: " + found.error;
    std::string ids;
    for (const nlohmann::json& row : found.rows) ids += row["run_id"].get<std::string>();
    return ids;
  }

  TempFolder folder_;
  RunStore store_;
};

TEST_F(History, FindsRunsByUnitTimeAndResult) {
  const struct {
    HistoryFilter filter;
    std::string ids;
  } cases[] = {
      {{}, "abcde"},
      {{"57000123", "", "", ""}, "ae"},
      {{"SN 57000124", "", "", ""}, "b"},
      {{"sn 57000124", "", "", ""}, ""},  // verbatim, case and all
      {{"'; DROP TABLE runs; --", "", "", ""}, "c"},
      {{"DROP", "", "", ""}, "c"},
      {{"\"7\"", "", "", ""}, "d"},
      {{"甲", "", "", ""}, "e"},  // shorter than a trigram
      {{"%", "", "", ""}, ""},    // no pattern character
      {{"ユニット 甲", "", "", ""}, "e"},
      {{"", "2026-12-17T09:00", "", ""}, "bcde"},      // local time (Tokyo)
      {{"", "2026-12-17T00:00:00Z", "", ""}, "bcde"},  // 09:00 in Tokyo
      {{"", "", "2026-12-17 23:59:59", ""}, "abc"},
      {{"", "2026-12-17", "2026-12-17T09:30+09:00", ""}, "ab"},
      {{"", "", "", "ok"}, "ac"},
      {{"", "", "", "009"}, "b"},
      {{"", "", "", "no-device"}, "d"},
      {{"57000123", "2026-12-18", "", "interrupted"}, "e"},
      {{"", "yesterday-ish", "", ""},
       "error: --since: cannot read the time 'yesterday-ish' (for example 2026-12-17T08:00 or "
       "2026-12-17T08:00+09:00)"},
      {{"", "", "", "good"},
       "error: --result 'good': give ok, failed, no-device, interrupted or a three-digit failure "
       "code"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ids(c.filter), c.ids)
        << "unit '" << c.filter.unit << "' since '" << c.filter.since << "' until '"
        << c.filter.until << "' result '" << c.filter.result << "'";
  }
  EXPECT_EQ(Count(store_, "SELECT count(*) FROM runs"), 5);
}

TEST_F(History, WritesCsvAsRfc4180) {
  const HistoryRows found = QueryHistory(store_, {"\"7\"", "", "", ""});
  ASSERT_EQ(found.rows.size(), 1u);
  const std::string csv = FormatHistory(found.rows, HistoryFormat::kCsv);
  const std::string header = csv.substr(0, csv.find("\r\n"));
  EXPECT_EQ(header.rfind("run_id,station,slot,", 0), 0u) << header;
  EXPECT_NE(csv.find(",\"SN \"\"7\"\", batch 3\r\nsecond line\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",\"[\"\"/dev/ttyUSB0\"\",\"\"/dev/ttyUSB1\"\"]\","), std::string::npos)
      << csv;
  EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
  const struct {
    std::string field;
    std::string expected;
  } fields[] = {{"plain", "plain"},
                {"a,b", "\"a,b\""},
                {"", ""},
                {"say \"hi\"", "\"say \"\"hi\"\"\""},
                {"two\nlines", "\"two\nlines\""},
                {"甲", "甲"}};
  for (const auto& f : fields) EXPECT_EQ(CsvField(f.field), f.expected) << f.field;
}

}  // namespace
}  // namespace cli::store
