// The store of runs: a run and its outbox row recorded together and once, the files it refuses to
// open and why, a commit that fails or is killed leaving no half run, and --history's filters and
// formats over a few runs with awkward information lines.
#include "cli/store/run_store.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/store/history.h"
#include "cli/store/history_time.h"
#include "cli/store/log_import.h"
#include "cli/store/postgres.h"
#include "cli/encoding/valid_utf8.h"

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

const RecordContext kContext{"bench-3", "1.10", std::string(64, 'a'), "1.0.0", "bench-3", ""};

RunRecord MakeRun(const std::string& id, const std::string& info, RunResult result,
                  const std::string& time) {
  RunRecord o;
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
  const RunRecord run = MakeRun("id-1", "Q57TM3 FW 1.00 SN 57000123", RunResult::kFailed,
                                "2026-12-17T08:03:12.012+09:00");
  EXPECT_EQ(worker.Record(run, kContext), "");
  // The station records a run its worker had recorded before it vanished: left as it was.
  RunRecord late = run;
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
  // No file at all: a FIFO (its open would wait for a writer), a device (SQLite would make
  // /dev/null-journal beside it), a folder.
  ASSERT_EQ(mkfifo((folder / "runs.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "a-folder").c_str(), 0700), 0);

  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {folder / "notes.txt", "it is not a SQLite file"},
      {folder / "x.txt", "it is not a SQLite file"},  // short enough to pass for an empty one
      {folder / "newer.sqlite",
       "has schema version 99, newer than this program's " + std::to_string(SchemaVersion())},
      {folder / "held.sqlite", "is locked by another program"},
      {folder / "no-such-folder/runs.sqlite", "cannot open the store"},
      {folder / "runs.fifo", "it is a FIFO, not a file"},
      {"/dev/null", "it is a device, not a file"},
      {folder / "a-folder", "it is a folder, not a file"},
  };
  for (const auto& c : cases) {
    RunStore store;
    const std::string error = store.Open(c.path);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.path << ": " << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    // --history refuses them alike, and never waits on a FIFO.
    if (c.expected.find("not a file") != std::string::npos) {
      RunStore reader;
      EXPECT_NE(reader.OpenForReading(c.path).find(c.expected), std::string::npos) << c.path;
    }
  }
  EXPECT_NE(access("/dev/null-journal", F_OK), 0);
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
  // Runs that waited go in together or not at all; once there is room, all of them.
  std::vector<StoredRun> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back({MakeRun("late-" + std::to_string(i), std::string(500, 'y'), RunResult::kOk,
                               "2026-12-17T08:00:00+09:00"),
                       kContext});
  }
  EXPECT_NE(store.Record(waiting), "");
  EXPECT_EQ(Count(store, "SELECT count(*) FROM runs WHERE run_id LIKE 'late-%'"), 0);
  ASSERT_TRUE(store.database().Execute("PRAGMA max_page_count=1000000"));
  EXPECT_EQ(store.Record(waiting), "");
  EXPECT_EQ(Count(store, "SELECT count(*) FROM outbox WHERE run_id LIKE 'late-%'"), 3);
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
    for (const RunRecord& run : {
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
      {{"57000123", "", "", "", {}}, "ae"},
      {{"SN 57000124", "", "", "", {}}, "b"},
      {{"sn 57000124", "", "", "", {}}, ""},  // verbatim, case and all
      {{"'; DROP TABLE runs; --", "", "", "", {}}, "c"},
      {{"DROP", "", "", "", {}}, "c"},
      {{"\"7\"", "", "", "", {}}, "d"},
      {{"甲", "", "", "", {}}, "e"},  // shorter than a trigram
      {{"%", "", "", "", {}}, ""},    // no pattern character
      {{"ユニット 甲", "", "", "", {}}, "e"},
      {{"", "2026-12-17T09:00", "", "", {}}, "bcde"},      // local time (Tokyo)
      {{"", "2026-12-17T00:00:00Z", "", "", {}}, "bcde"},  // 09:00 in Tokyo
      {{"", "", "2026-12-17 23:59:59", "", {}}, "abc"},
      {{"", "2026-12-17", "2026-12-17T09:30+09:00", "", {}}, "ab"},
      {{"", "", "", "ok", {}}, "ac"},
      {{"", "", "", "009", {}}, "b"},
      {{"", "", "", "no-device", {}}, "d"},
      {{"57000123", "2026-12-18", "", "interrupted", {}}, "e"},
      {{"", "2026-12-17", "2026-12-17", "", {}}, "abc"},  // the whole of that day
      {{"", "2026-12-18", "", "", {}}, "de"},
      {{"", "yesterday-ish", "", "", {}},
       "error: --since: cannot read the time 'yesterday-ish'; give now, 2026-12-17, "
       "2026-12-17T08:00, 2026-12-17T08:00:30(.123), or one of them with an offset "
       "(2026-12-17T08:00+09:00, ...Z); without one it is local time, and a date alone as "
       "--until is the end of that day"},
      {{"", "", "2027", "", {}},
       "error: --until: cannot read the time '2027'; give now, 2026-12-17, "
       "2026-12-17T08:00, 2026-12-17T08:00:30(.123), or one of them with "
       "an offset (2026-12-17T08:00+09:00, ...Z); without one it is local "
       "time, and a date alone as --until is the end of that day"},
      {{"", "", "", "good", {}},
       "error: --result 'good': give ok, failed, no-device, interrupted or a three-digit failure "
       "code"},
      {{"", "", "", "", {{"info", "Q57TM3 FW 1.00 SN 57000124"}}}, "b"},  // a column, exactly
      {{"", "", "", "", {{"info", "SN 57000124"}}}, ""},                  // not a part of it
      // A column that is none is refused, never put in the query.
      {{"", "", "", "", {{"info = info OR 1", "x"}}}, "error: no column info = info OR 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ids(c.filter), c.ids)
        << "unit '" << c.filter.unit << "' since '" << c.filter.since << "' until '"
        << c.filter.until << "' result '" << c.filter.result << "'";
  }
  EXPECT_EQ(Count(store_, "SELECT count(*) FROM runs"), 5);
}

TEST_F(History, WritesCsvAsRfc4180) {
  const HistoryRows found = QueryHistory(store_, {"\"7\"", "", "", "", {}});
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

// Valid UTF-8 as strict readers (PostgreSQL, a CSV reader) want it.
bool IsUtf8(const std::string& text) {
  try {
    nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// What devices send is recorded as valid UTF-8: a character the 128-byte buffer cut off is
// dropped, any other byte that is no UTF-8 becomes U+FFFD; the store holds what the log holds.
TEST(RecordedText, IsValidUtf8AndTheSameInTheLogAndTheStore) {
  std::string japanese;
  while (japanese.size() + 3 <= 126) japanese += "日";  // 42 characters, 126 bytes
  const struct {
    std::string sent;
    std::string recorded;  // empty: only checked to be valid and to have U+FFFD for the bytes
  } cases[] = {
      {"Q57TM3 FW 1.00 SN 57000123", "Q57TM3 FW 1.00 SN 57000123"},
      {"ユニット 甲", "ユニット 甲"},
      {"SN \xff 1", "SN \uFFFD 1"},
      {japanese + "\xe6\x97", japanese},  // a line longer than the buffer, cut in a character
      {"SN \xe6\x97 1", "SN \uFFFD 1"},   // the same cut, not at the end: replaced
      {"over \xc0\xaf", ""},
      {"surrogate \xed\xa0\x80", ""},
      {"beyond \xf4\x90\x80\x80", ""},
  };
  TempFolder folder;
  RunStore store;
  ASSERT_EQ(store.Open(folder / "runs.sqlite"), "");
  int n = 0;
  for (const auto& c : cases) {
    const std::string recorded = ValidUtf8(c.sent);
    EXPECT_TRUE(IsUtf8(recorded)) << c.sent;
    if (!c.recorded.empty()) {
      EXPECT_EQ(recorded, c.recorded) << c.sent;
    } else {
      EXPECT_NE(recorded.find("\uFFFD"), std::string::npos) << c.sent;
    }
    const RunRecord run =
        MakeRun("text-" + std::to_string(++n), c.sent, RunResult::kOk, "2026-12-17T08:00:00+09:00");
    ASSERT_EQ(store.Record(run, kContext), "");
    Statement row(store.database(), "SELECT info FROM runs WHERE run_id = ?");
    row.Bind(1, run.runId);
    ASSERT_TRUE(row.Step());
    EXPECT_EQ(row.Text(0), recorded) << c.sent;
    // The log line (the run's one encoder) has the same text.
    EXPECT_EQ(ToJson(run)["info"], recorded) << c.sent;
  }
}

// A run's start is found, as interrupted, until its end takes its place; one whose end never
// came stays interrupted and goes to the line once its station starts again.
TEST(RunStore, AStartIsFoundAsInterruptedUntilItsEndTakesItsPlace) {
  TempFolder folder;
  RunStore store;
  ASSERT_EQ(store.Open(folder / "runs.sqlite"), "");
  RunRecord start;
  start.runId = "run-1";
  start.time = "2026-12-17T08:00:00.000+09:00";
  start.candidates = {"/dev/serial/by-path/a"};
  start.info = "SN 57000001 at the probe";
  start.slot = "a";
  ASSERT_EQ(store.RecordStart(start, kContext), "");
  const HistoryRows begun = QueryHistory(store, {"at the probe", "", "", "", {}});
  ASSERT_EQ(begun.rows.size(), 1u) << begun.error;
  EXPECT_EQ(begun.rows[0]["result"], "interrupted");
  EXPECT_EQ(begun.rows[0]["note"], kNoEndNote);
  EXPECT_EQ(Count(store, "SELECT count(*) FROM outbox"), 0);  // not for the line yet

  RunRecord end =
      MakeRun("run-1", "SN 57000001 at the end", RunResult::kOk, "2026-12-17T08:00:00.000+09:00");
  ASSERT_EQ(store.Record(end, kContext), "");
  const HistoryRows ended = QueryHistory(store, {});
  ASSERT_EQ(ended.rows.size(), 1u);
  EXPECT_EQ(ended.rows[0]["result"], "ok");
  EXPECT_TRUE(ended.rows[0]["note"].is_null());
  EXPECT_EQ(ended.rows[0]["ended_at"], "2026-12-16T23:00:48.100Z");  // the start + 48.1 s
  EXPECT_EQ(QueryHistory(store, {"at the probe", "", "", "", {}}).rows.size(), 0u);
  EXPECT_EQ(QueryHistory(store, {"at the end", "", "", "", {}}).rows.size(), 1u);
  EXPECT_EQ(Count(store, "SELECT count(*) FROM outbox"), 1);
  // A late start (a station catching up) changes nothing.
  ASSERT_EQ(store.RecordStart(start, kContext), "");
  EXPECT_EQ(QueryHistory(store, {}).rows[0]["result"], "ok");

  // Starts whose ends never came, recorded by a process that has ended since: this station's are
  // ended as they stand; another station's, and those of a recorder still alive, are left.
  const pid_t recorder = fork();
  if (recorder == 0) {
    RunStore other;
    if (!other.Open(folder / "runs.sqlite").empty()) _exit(1);
    RunRecord run = start;
    run.runId = "run-2";
    if (!other.RecordStart(run, kContext).empty()) _exit(1);
    RecordContext elsewhere = kContext;
    elsewhere.station = "bench-4";
    run.runId = "run-3";
    _exit(other.RecordStart(run, elsewhere).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(recorder, &status, 0), recorder);
  ASSERT_EQ(status, 0);
  start.runId = "run-4";
  ASSERT_EQ(store.RecordStart(start, kContext), "");  // this process: alive
  std::string error;
  EXPECT_EQ(store.EndRunsWithoutEnd(kContext.station, &error), 1) << error;
  EXPECT_EQ(Count(store, "SELECT count(*) FROM outbox WHERE run_id = 'run-2'"), 1);
  EXPECT_EQ(Count(store, "SELECT count(*) FROM outbox WHERE run_id IN ('run-3', 'run-4')"), 0);
  EXPECT_EQ(store.EndRunsWithoutEnd(kContext.station, &error), 0);
  const HistoryRows interrupted = QueryHistory(store, {"", "", "", "interrupted", {}});
  EXPECT_EQ(interrupted.rows.size(), 3u);
}

// The runs a log has and the store lacks (their workers killed between line and commit) are
// brought in, each once, the image as its line names it; a start's row is replaced by its line.
TEST(RunStore, BringsInTheRunsOfTheLogItLacks) {
  TempFolder folder;
  RunStore store;
  ASSERT_EQ(store.Open(folder / "runs.sqlite"), "");
  const auto line = [](const RunRecord& run) {
    nlohmann::json fields = ToJson(run);
    fields["host"] = "bench-3";
    fields["version"] = "1.20";
    fields["image_sha256"] = std::string(64, 'b');
    return fields.dump() + "\n";
  };
  const RunRecord kept = MakeRun("kept", "SN 1", RunResult::kOk, "2026-12-17T08:00:00+09:00");
  const RunRecord lost = MakeRun("lost", "SN 2", RunResult::kOk, "2026-12-17T08:01:00+09:00");
  const RunRecord begun = MakeRun("begun", "SN 3", RunResult::kFailed, "2026-12-17T08:02:00+09:00");
  RunRecord noId = MakeRun("", "SN 4", RunResult::kOk, "2026-12-17T08:03:00+09:00");
  ASSERT_EQ(store.Record(kept, kContext), "");
  ASSERT_EQ(store.RecordStart(begun, kContext), "");
  const std::string log = folder / "results.jsonl";
  std::ofstream(log) << line(kept) << line(lost) << "{\"time\":\"2026-12-17T08:0"
                     << "\n"
                     << line(begun) << line(noId) << line(lost).substr(0, 40);
  std::string error;
  EXPECT_EQ(RecordMissingLogLines(store, log, kContext, &error), 2) << error;
  EXPECT_EQ(RecordMissingLogLines(store, log, kContext, &error), 0) << error;
  EXPECT_EQ(Count(store, "SELECT count(*) FROM runs"), 3);
  EXPECT_EQ(Count(store, "SELECT count(*) FROM outbox"), 3);
  const HistoryRows rows = QueryHistory(store, {});
  ASSERT_EQ(rows.rows.size(), 3u);
  EXPECT_EQ(rows.rows[0]["image_version"], "1.10");  // recorded by its worker
  EXPECT_EQ(rows.rows[1]["image_version"], "1.20");  // from its line
  EXPECT_EQ(rows.rows[1]["image_sha256"], std::string(64, 'b'));
  EXPECT_EQ(rows.rows[2]["result"], "failed");
  EXPECT_EQ(rows.rows[2]["failure_code"], 9);
  // No log yet, or a FIFO: nothing.
  EXPECT_EQ(RecordMissingLogLines(store, folder / "none.jsonl", kContext, &error), 0);
}

// A store with a part of it overwritten is told at the start, and a query that meets the damage
// says so.
// A store of the version before the serial number: opened, it gains the column (its old rows
// null) and its index, and --history --serial finds the runs recorded since by their serial.
TEST(RunStore, AnOlderStoreGainsTheSerialNumber) {
  TempFolder folder;
  const std::string path = folder / "older.sqlite";
  {
    RunStore older;
    ASSERT_EQ(older.Open(path), "");
    ASSERT_EQ(
        older.Record(MakeRun("old-1", "SN 0001", RunResult::kOk, "2026-12-01T08:00:00Z"), kContext),
        "");
    // As the version before left it: no serial column, no index, its version last.
    ASSERT_TRUE(older.database().Execute("DROP INDEX runs_serial"));
    ASSERT_TRUE(older.database().Execute("ALTER TABLE runs DROP COLUMN serial"));
    ASSERT_TRUE(older.database().Execute("DELETE FROM schema_version WHERE version = 3"));
  }
  RunStore store;
  ASSERT_EQ(store.Open(path), "");
  RunRecord run = MakeRun("new-1", "SN 0002", RunResult::kOk, "2026-12-02T08:00:00Z");
  run.serial = "0002";
  ASSERT_EQ(store.Record(run, kContext), "");
  EXPECT_EQ(Count(store, "SELECT count(*) FROM sqlite_master WHERE name = 'runs_serial'"), 1);
  const HistoryRows all = QueryHistory(store, {});
  ASSERT_EQ(all.rows.size(), 2u) << all.error;
  EXPECT_TRUE(all.rows[0]["serial"].is_null()) << all.rows[0];
  EXPECT_EQ(all.rows[1]["serial"], "0002");
  HistoryFilter bySerial;
  bySerial.exact["serial"] = "0002";
  const HistoryRows found = QueryHistory(store, bySerial);
  ASSERT_EQ(found.rows.size(), 1u) << found.error;
  EXPECT_EQ(found.rows[0]["run_id"], "new-1");
  bySerial.exact["serial"] = "000";  // exact, not a part
  EXPECT_EQ(QueryHistory(store, bySerial).rows.size(), 0u);
}

TEST(RunStore, ADamagedStoreIsSaid) {
  TempFolder folder;
  const std::string path = folder / "runs.sqlite";
  {
    RunStore store;
    ASSERT_EQ(store.Open(path), "");
    std::vector<StoredRun> runs;
    for (int i = 0; i < 5000; ++i) {
      runs.push_back({MakeRun("id-" + std::to_string(i), "SN " + std::to_string(57000000 + i),
                              RunResult::kOk, "2026-12-17T08:00:00+09:00"),
                      kContext});
    }
    ASSERT_EQ(store.Record(runs), "");
    EXPECT_EQ(store.Damage(), "");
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
  RunStore store;
  ASSERT_EQ(store.Open(path), "");
  EXPECT_NE(store.Damage(), "");
  const HistoryRows rows = QueryHistory(store, {});
  EXPECT_NE(rows.error.find("is damaged"), std::string::npos) << rows.error;
}

// The store moved away mid-shift (mv runs.sqlite* archive/): a new one is made at the path, and
// the old one's outbox is still sent and counted until it is empty.
TEST(RunStore, AStoreMovedAwayGoesOnInANewFileAndStillSendsTheOld) {
  TempFolder folder;
  const std::string path = folder / "runs.sqlite";
  RunStore store;
  ASSERT_EQ(store.Open(path), "");
  for (const char* id : {"old-1", "old-2"}) {
    ASSERT_EQ(
        store.Record(MakeRun(id, "SN", RunResult::kOk, "2026-12-17T08:00:00+09:00"), kContext), "");
  }
  std::string error;
  EXPECT_FALSE(store.FollowPath(&error));
  ASSERT_EQ(mkdir((folder / "archive").c_str(), 0700), 0);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    rename((path + suffix).c_str(), (folder / "archive/runs.sqlite" + std::string(suffix)).c_str());
  }
  EXPECT_TRUE(store.FollowPath(&error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(store.FollowPath(&error));
  ASSERT_EQ(
      store.Record(MakeRun("new-1", "SN", RunResult::kOk, "2026-12-17T09:00:00+09:00"), kContext),
      "");
  EXPECT_EQ(Count(store, "SELECT count(*) FROM runs"), 1);  // the new file
  EXPECT_EQ(store.Waiting(), 3);
  EXPECT_EQ(&store.Outbox(), &store.Outbox());
  EXPECT_NE(&store.Outbox(), &store.database());              // the old one first
  ASSERT_TRUE(store.Outbox().Execute("DELETE FROM outbox"));  // sent
  EXPECT_EQ(&store.Outbox(), &store.database());
  EXPECT_EQ(store.Waiting(), 1);
  RunStore archived;
  ASSERT_EQ(archived.OpenForReading(folder / "archive/runs.sqlite"), "");
  EXPECT_EQ(QueryHistory(archived, {}).rows.size(), 2u);
}

// --since and --until as the rows keep their times, for both stores alike: ISO 8601 with or
// without an offset (local time), now, a date alone as --until the end of that day; anything
// else refused.
TEST(HistoryTimes, AreReadAsIso8601) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  const timespec now{1797553200, 123456789};  // 2026-12-18T00:20:00.123Z
  const struct {
    std::string text;
    TimeBound bound;
    std::string utc;  // empty: refused
  } cases[] = {
      {"now", TimeBound::kUntil, "2026-12-18T00:20:00.123Z"},
      {"now", TimeBound::kSince, "2026-12-18T00:20:00.123Z"},
      {"2026-12-17", TimeBound::kSince, "2026-12-16T15:00:00.000Z"},
      {"2026-12-17", TimeBound::kUntil, "2026-12-17T14:59:59.999Z"},
      {"2026-12-31", TimeBound::kUntil, "2026-12-31T14:59:59.999Z"},
      {"2026-12-17T08:00", TimeBound::kSince, "2026-12-16T23:00:00.000Z"},
      {"2026-12-17T08:00", TimeBound::kUntil, "2026-12-16T23:00:00.000Z"},
      {"2026-12-17 08:00:30", TimeBound::kSince, "2026-12-16T23:00:30.000Z"},
      {"2026-12-17T08:00:30.5", TimeBound::kSince, "2026-12-16T23:00:30.500Z"},
      {"2026-12-17T08:00:30.123456", TimeBound::kSince, "2026-12-16T23:00:30.123Z"},
      {"2026-12-17T08:00+09:00", TimeBound::kSince, "2026-12-16T23:00:00.000Z"},
      {"2026-12-17T08:00Z", TimeBound::kSince, "2026-12-17T08:00:00.000Z"},
      {"2026-12-17T08:00:00-0500", TimeBound::kSince, "2026-12-17T13:00:00.000Z"},
      {"2026-12-17T08:00+09", TimeBound::kUntil, "2026-12-16T23:00:00.000Z"},
      {"2027", TimeBound::kSince, ""},  // no Julian day, no year alone
      {"2030", TimeBound::kUntil, ""},
      {"2026-02-30", TimeBound::kSince, ""},
      {"2026-13-01", TimeBound::kSince, ""},
      {"2026-12-17T24:00", TimeBound::kSince, ""},
      {"2026-12-17T08:60", TimeBound::kSince, ""},
      {"2026-12-17T08:00.5", TimeBound::kSince, ""},
      {"2026-12-17T08", TimeBound::kSince, ""},
      {"2026-1-5", TimeBound::kSince, ""},
      {"20261217", TimeBound::kSince, ""},
      {"yesterday", TimeBound::kSince, ""},
      {"now ", TimeBound::kSince, ""},
      {"2026-12-17Z", TimeBound::kSince, ""},
      {"", TimeBound::kSince, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HistoryTime(c.text, c.bound, now).value_or(""), c.utc) << "'" << c.text << "'";
  }
  unsetenv("TZ");
  tzset();
}

// CSV fields a spreadsheet would take for a formula are quoted and led by '; the table shows a
// device's control characters escaped, so ESC clears no screen and a backspace hides no digit.
TEST(HistoryOutput, IsInert) {
  const struct {
    std::string field;
    std::string csv;
  } fields[] = {
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+1+1", "\"'+1+1\""},
      {"-1+1", "\"'-1+1\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tcmd", "\"'\tcmd\""},
      {"\rcmd", "\"'\rcmd\""},
      {"SN 1=2", "SN 1=2"},
      {"'; DROP TABLE runs; --", "'; DROP TABLE runs; --"},
  };
  for (const auto& f : fields) EXPECT_EQ(CsvField(f.field), f.csv) << f.field;

  const struct {
    std::string text;
    std::string shown;
  } texts[] = {
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"SN 57000018\b\b\b99", "SN 57000018\\x08\\x08\\x0899"},
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {"del\x7f", "del\\x7f"},
      {"csi \u009b2J", "csi \\u009b2J"},
      {"SN \u202e32100075", "SN \\u202e32100075"},
      {"ユニット 甲", "ユニット 甲"},
  };
  for (const auto& t : texts) EXPECT_EQ(Inert(t.text), t.shown) << t.shown;
  nlohmann::json row = {{"started_at", "2026-12-16T23:00:00.000Z"},
                        {"station", "st\x1b]0;x\x07"},
                        {"slot", "a"},
                        {"info", "SN 57000018\b\b\b99"},
                        {"result", "ok"},
                        {"failure_code", nullptr},
                        {"image_version", "1.10"},
                        {"records_sent", 35},
                        {"records_total", 35}};
  const std::string table = FormatHistory({row}, HistoryFormat::kTable);
  EXPECT_EQ(table.find_first_of("\x1b\b\x07"), std::string::npos) << table;
  EXPECT_NE(table.find("SN 57000018\\x08\\x08\\x0899"), std::string::npos) << table;
}

// Passwords never reach a message: not from a URI, a key=value string, or a string libpq cannot
// read and quotes back.
TEST(LineStoreMessages, MaskEveryPassword) {
  const struct {
    std::string text;
    std::string masked;
  } cases[] = {
      {"postgresql://st3:secret@db/line", "postgresql://st3:***@db/line"},
      {"postgres://st3:s%40cret@db:5432/line", "postgres://st3:***@db:5432/line"},
      {"host=db password=secret user=st3", "host=db password=*** user=st3"},
      {"host=db password = 'se cret' user=st3", "host=db password = *** user=st3"},
      {"postgresql://db/line?password=secret&sslmode=require",
       "postgresql://db/line?password=***&sslmode=require"},
      {"host=db user=st3", "host=db user=st3"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPasswords(c.text), c.masked) << c.text;
  for (const std::string conninfo :
       {"postgresql://st3:secret@db/line?nosuch=1", "host=db password secret",
        "postgresql://st3:sec%zzret@db/line", "postgresql://st3:secret@[db/line",
        "host=db password='secret"}) {
    std::string error;
    ConninfoOptions(conninfo, &error);
    EXPECT_NE(error, "") << conninfo;
    EXPECT_EQ(error.find("sec"), std::string::npos) << conninfo << ": " << error;
  }
}

}  // namespace
}  // namespace cli::store
