// The store of runs against its targets: a run's local commit (synchronous=FULL) with a median
// under 5 ms; --history --unit over a million runs under 50 ms; a CSV export of 100,000 runs
// under 2 s; a backlog of 10,000 runs uploaded to PostgreSQL in under 10 s; --history exporting
// 100,000 runs (CSV and JSON) from either store in little memory, since it streams; --history
// --summary over a million runs of 64 slots from either store, counted by the store; a write of
// the station's that meets another program's lock holds its loop far under a millisecond, and the
// most runs it keeps for such a store take little memory and go in a short commit at a time. The
// files are made in STORE_BENCH_DIR (default: the working folder), on a disk, not a tmpfs: fsync
// is the point.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/sinks/store_sink.h"
#include "cli/slot_summary/slot_summary.h"
#include "cli/store/history.h"
#include "cli/store/line_store.h"
#include "cli/store/run_store.h"
#include "tests/integration/station/pg_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
using cli::store::RunStore;

const cli::RecordContext kContext{"bench", "1.10", std::string(64, 'c'), "1.0.0", "bench", ""};

std::string BenchFile(const std::string& name) {
  const char* folder = std::getenv("STORE_BENCH_DIR");
  const std::string path = std::string(folder != nullptr ? folder : ".") + "/" + name;
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
  return path;
}

cli::RunRecord Run(long i) {
  cli::RunRecord o;
  char id[64];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012ld", i);
  o.runId = id;
  o.time = "2026-12-17T08:00:00.000+09:00";
  o.port = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
  o.candidates = {o.port};
  o.ident = "Q-VARD Q-57TM3";
  o.info = "Q57TM3 FW 1.00 SN " + std::to_string(57000000 + i);
  o.recordsTotal = o.recordsSent = 9319;
  o.result = cli::RunResult::kOk;
  o.slot = "pci-0000:00:14.0-usb-0:1:1.0-port0";
  o.detectionSeconds = 0.46;
  o.transferSeconds = 45.1;
  o.completionSeconds = 2.51;
  o.totalSeconds = 48.1;
  return o;
}

// `count` runs in one transaction, as a long shift would have left them.
void Fill(RunStore& store, long count) {
  cli::store::Database& db = store.database();
  db.Execute("PRAGMA synchronous=OFF");
  db.Execute("BEGIN");
  cli::store::Statement insert(
      db,
      "INSERT INTO runs (run_id, station, slot, port, candidates, ident, info, image_version, "
      "image_sha256, records_total, records_sent, result, started_at, ended_at, "
      "detection_seconds, transfer_seconds, completion_seconds, total_seconds, program_version) "
      "VALUES (?, 'bench', 'slot', '/dev/ttyUSB0', '[\"/dev/ttyUSB0\"]', 'Q-VARD Q-57TM3', ?, "
      "'1.10', 'c', 9319, 9319, 'ok', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', ? || ' "
      "seconds'), strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', ? || ' seconds'), 0.46, 45.1, "
      "2.51, 48.1, '1.0.0')");
  cli::store::Statement outbox(db, "INSERT INTO outbox(run_id) VALUES (?)");
  for (long i = 0; i < count; ++i) {
    const cli::RunRecord o = Run(i);
    insert.Reset();
    insert.Bind(1, o.runId);
    insert.Bind(2, o.info);
    insert.Bind(3, std::int64_t{i * 50});
    insert.Bind(4, std::int64_t{i * 50 + 48});
    insert.Step();
    outbox.Reset();
    outbox.Bind(1, o.runId);
    outbox.Step();
  }
  db.Execute("COMMIT");
  db.Execute("PRAGMA synchronous=FULL");
}

// This process's resident memory.
long ResidentKilobytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_LocalCommit(benchmark::State& state) {
  RunStore store;
  if (!store.Open(BenchFile("commit.sqlite")).empty()) {
    state.SkipWithError("cannot open the store");
    return;
  }
  std::vector<double> times;
  long i = 0;
  for (auto _ : state) {
    const cli::RunRecord run = Run(i++);
    const auto start = Clock::now();
    const std::string error = store.Record(run, kContext);
    times.push_back(Ms(Clock::now() - start));
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  state.counters["median_ms"] = Median(times);
  std::sort(times.begin(), times.end());
  state.counters["p99_ms"] = times[times.size() * 99 / 100];
}
BENCHMARK(BM_LocalCommit)->Iterations(1000)->Unit(benchmark::kMillisecond);

// How long the station's loop stands in the store's sink for one write while another program
// holds the store's write lock (a reader mid-write, an sqlite3 shell in BEGIN IMMEDIATE): a run's
// start (0), and the end of a run its worker did not record (1). The station's settings: its
// store waits for no lock, and a run that meets one is kept and said after 200 ms.
void BM_LoopHeldByALockedStore(benchmark::State& state) {
  RunStore store;
  const std::string path = BenchFile("locked.sqlite");
  RunStore holder;
  if (!store.Open(path).empty() || !holder.Open(path).empty() ||
      !holder.database().Execute("BEGIN IMMEDIATE")) {
    state.SkipWithError("cannot open and lock the store");
    return;
  }
  store.SetLockWait(0);
  std::vector<double> times;
  long i = 0;
  for (auto _ : state) {
    cli::sinks::StoreSink sink(store, kContext, [](const cli::events::Event&) {});
    sink.SayLockedAfter(std::chrono::milliseconds(200));
    const cli::RunRecord run = Run(i++);
    cli::events::Event event;
    if (state.range(0) == 0) {
      cli::events::Started started;
      started.runId = run.runId;
      started.startedAt = run.time;
      event = started;
    } else {
      cli::events::Ended ended;
      ended.outcome = run;
      event = ended;
    }
    const auto start = Clock::now();
    sink.Take(event);
    times.push_back(Ms(Clock::now() - start));
    if (sink.Trouble().find("locked") == std::string::npos) state.SkipWithError("not locked out");
  }
  state.counters["median_ms"] = Median(times);
  state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}
BENCHMARK(BM_LoopHeldByALockedStore)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// The most runs' ends the station keeps for a store another program holds locked: the memory
// they take, and once the lock is let go, how long a retry holds the loop (one commit of them) and
// how long it takes to record them all.
void BM_RunsHeldForALockedStore(benchmark::State& state) {
  RunStore store;
  const std::string path = BenchFile("held.sqlite");
  RunStore holder;
  if (!store.Open(path).empty() || !holder.Open(path).empty()) {
    state.SkipWithError("cannot open the store");
    return;
  }
  store.SetLockWait(0);
  long i = 0;
  for (auto _ : state) {
    holder.database().Execute("BEGIN IMMEDIATE");
    cli::sinks::StoreSink sink(store, kContext, [](const cli::events::Event&) {});
    sink.SayLockedAfter(std::chrono::milliseconds(200));
    const long before = ResidentKilobytes();
    const auto taking = Clock::now();
    for (long n = 0; n < state.range(0); ++n) {
      cli::events::Ended ended;
      ended.outcome = Run(i++);
      sink.Take(ended);
    }
    state.counters["take_each_us"] =
        Ms(Clock::now() - taking) * 1000 / static_cast<double>(state.range(0));
    state.counters["held_mb"] = static_cast<double>(ResidentKilobytes() - before) / 1024.0;
    holder.database().Execute("COMMIT");
    // The station's retries: each a turn of its loop.
    double longest = 0;
    const auto catching = Clock::now();
    for (bool recorded = false; !recorded;) {
      const auto start = Clock::now();
      recorded = sink.Retry();
      longest = std::max(longest, Ms(Clock::now() - start));
      if (!recorded && !sink.TryAgainSoon()) {
        state.SkipWithError(sink.Trouble().c_str());
        break;
      }
    }
    state.counters["retry_max_ms"] = longest;
    state.counters["all_recorded_ms"] = Ms(Clock::now() - catching);
  }
}
BENCHMARK(BM_RunsHeldForALockedStore)
    ->Arg(cli::sinks::StoreSink::kMostRunsHeld)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_HistoryByUnit(benchmark::State& state) {
  RunStore store;
  store.Open(BenchFile("million.sqlite"));
  Fill(store, state.range(0));
  std::vector<double> times;
  long i = 0;
  for (auto _ : state) {
    // A unit's serial number, as an operator types it.
    const std::string unit = "SN " + std::to_string(57000000 + (i++ * 7919) % state.range(0));
    const auto start = Clock::now();
    const cli::store::HistoryRows rows = cli::store::QueryHistory(store, {unit, "", "", "", {}});
    times.push_back(Ms(Clock::now() - start));
    if (rows.rows.size() != 1) state.SkipWithError("not one row");
  }
  state.counters["median_ms"] = Median(times);
  state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}
BENCHMARK(BM_HistoryByUnit)->Arg(1000000)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_CsvExport(benchmark::State& state) {
  RunStore store;
  store.Open(BenchFile("export.sqlite"));
  Fill(store, state.range(0));
  FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    // As --history --format csv does it: the rows written as they come.
    std::string text = cli::store::CsvHeader();
    long rows = 0;
    cli::store::ForEachRun(store, {}, [&](const cli::store::Statement& row) {
      cli::store::AppendCsvRow(row, &text);
      ++rows;
      if (text.size() >= (1 << 16)) {
        std::fwrite(text.data(), 1, text.size(), null);
        text.clear();
      }
    });
    std::fwrite(text.data(), 1, text.size(), null);
    if (rows != state.range(0)) state.SkipWithError("rows missing");
  }
  std::fclose(null);
}
BENCHMARK(BM_CsvExport)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BacklogUpload(benchmark::State& state) {
  station_test::PgCluster cluster;
  if (!cluster.Problem().empty()) {
    state.SkipWithError(cluster.Problem().c_str());
    return;
  }
  long round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string database = "backlog" + std::to_string(round++);
    cluster.Sql("postgres", "CREATE DATABASE " + database);
    RunStore store;
    store.Open(BenchFile("backlog.sqlite"));
    Fill(store, state.range(0));
    cli::store::PgConnection line;
    line.Connect(cluster.Conninfo(database));
    cli::store::MigrateLineStore(line);
    state.ResumeTiming();
    // As the uploader does once the server is back: batches until the outbox is empty.
    cli::store::UploadStep step;
    do {
      step = cli::store::UploadBatch(store, line, 500);
    } while (step.error.empty() && step.waiting > 0);
    if (!step.error.empty()) state.SkipWithError(step.error.c_str());
  }
}
BENCHMARK(BM_BacklogUpload)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The wall time (s) and peak resident memory (KiB) of `arguments` run by the program, its output
// thrown away, as GNU time measures them.
std::pair<double, long> TimeAndPeak(const std::string& arguments) {
  const std::string command = "/usr/bin/time -f 'took %e peak %M' '" + std::string(Q57_CLI) + "' " +
                              arguments + " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, -1};
  double seconds = -1;
  long peak = -1;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::sscanf(line, "took %lf peak %ld", &seconds, &peak);
  }
  pclose(pipe);
  return {seconds, peak};
}

long PeakKib(const std::string& arguments) {
  return TimeAndPeak(arguments).second;
}

// --history of 100,000 runs as CSV and as JSON, from the station's store and from the line's:
// written as the rows come, so the memory does not grow with the runs.
void BM_HistoryMemory(benchmark::State& state) {
  station_test::PgCluster cluster;
  if (!cluster.Problem().empty()) {
    state.SkipWithError(cluster.Problem().c_str());
    return;
  }
  const std::string path = BenchFile("history.sqlite");
  {
    RunStore store;
    store.Open(path);
    Fill(store, state.range(0));
    cluster.Sql("postgres", "CREATE DATABASE history");
    cli::store::PgConnection line;
    line.Connect(cluster.Conninfo("history"));
    cli::store::MigrateLineStore(line);
    cli::store::UploadStep step;
    do {
      step = cli::store::UploadBatch(store, line, 500);
    } while (step.error.empty() && step.waiting > 0);
  }
  const std::string local = "--history --store '" + path + "'";
  const std::string line = "--history --line-store '" + cluster.Conninfo("history") + "'";
  for (auto _ : state) {
    state.counters["local_csv_mib"] = static_cast<double>(PeakKib(local + " --format csv")) / 1024;
    state.counters["local_json_mib"] =
        static_cast<double>(PeakKib(local + " --format json")) / 1024;
    state.counters["line_csv_mib"] = static_cast<double>(PeakKib(line + " --format csv")) / 1024;
    state.counters["line_json_mib"] = static_cast<double>(PeakKib(line + " --format json")) / 1024;
  }
}
BENCHMARK(BM_HistoryMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// `count` runs of 64 slots over a week (a run every 0.6 s): every tenth failed with 008, every
// 37th pulled (012), every 50th (plus one) with no answer, the rest ok. Made by the database
// itself, the same rows in both stores (`postgres`: PostgreSQL's spelling).
std::string SlotRuns(long count, bool postgres) {
  const std::string id = postgres ? "('00000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid"
                                  : "printf('00000000-0000-4000-8000-%012d', i)";
  const std::string times =
      postgres ? "timestamptz '2026-12-14 00:00:00+00' + i * interval '0.6 s', "
                 "timestamptz '2026-12-14 00:00:00+00' + i * interval '0.6 s' + interval '48 s'"
               : "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-14', (i * 0.6) || ' seconds'), "
                 "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-14', (i * 0.6 + 48) || ' seconds')";
  const std::string numbers =
      postgres ? "generate_series(0, " + std::to_string(count - 1) + ") AS i" : "n";
  return std::string(postgres ? ""
                              : "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                "WHERE i + 1 < " +
                                    std::to_string(count) + ") ") +
         "SELECT " + id + ", 'bench', 'port' || (i % 64), 'Bay ' || (i % 64 + 1), '[]', " +
         "'SN ' || i, '1.10', 35, 35, CASE WHEN i % 10 = 0 OR i % 37 = 0 THEN 'failed' " +
         "WHEN i % 50 = 1 THEN 'no-device' ELSE 'ok' END, CASE WHEN i % 10 = 0 THEN 8 " +
         "WHEN i % 37 = 0 THEN 12 END, " + times + ", 48.0, '1.0.0' FROM " + numbers;
}

constexpr const char* kSlotRunColumns =
    "INSERT INTO runs (run_id, station, slot, label, candidates, info, image_version, "
    "records_total, records_sent, result, failure_code, started_at, ended_at, total_seconds, "
    "program_version) ";

void FillSlots(RunStore& store, long count) {
  cli::store::Database& db = store.database();
  db.Execute("PRAGMA synchronous=OFF");
  db.Execute(kSlotRunColumns + SlotRuns(count, false));
  db.Execute("PRAGMA synchronous=FULL");
}

std::string FillLineSlots(cli::store::PgConnection& line, long count) {
  const cli::store::PgResult made = line.Exec(kSlotRunColumns + SlotRuns(count, true));
  return made.Ok() ? std::string() : made.Error();
}

// --history --summary over a million runs of 64 slots: the count in this process (the query and
// the slots gathered) for the whole store and for one day of it, and the whole command from
// either store, its time and peak memory, which stay small since the store does the counting.
void BM_SlotSummary(benchmark::State& state) {
  station_test::PgCluster cluster;
  if (!cluster.Problem().empty()) {
    state.SkipWithError(cluster.Problem().c_str());
    return;
  }
  const std::string path = BenchFile("summary.sqlite");
  RunStore store;
  store.Open(path);
  FillSlots(store, state.range(0));
  cluster.Sql("postgres", "CREATE DATABASE summary");
  {
    cli::store::PgConnection line;
    line.Connect(cluster.Conninfo("summary"));
    cli::store::MigrateLineStore(line);
    if (const std::string error = FillLineSlots(line, state.range(0)); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  cluster.Sql("summary", "VACUUM ANALYZE runs");
  const auto count = [&store](const cli::slot_summary::SummaryWindow& window) {
    cli::slot_summary::SlotSummary summary;
    cli::slot_summary::CountStoreUnits(store, window,
                                       [&summary](const auto& c) { summary.Take(c); });
    return summary.Slots();
  };
  std::vector<double> whole;
  std::vector<double> day;
  for (auto _ : state) {
    auto start = Clock::now();
    if (count({}).size() != 64) state.SkipWithError("not 64 slots");
    whole.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    if (count({"2026-12-15T00:00Z", "2026-12-15T23:59:59.999Z"}).size() != 64) {
      state.SkipWithError("not 64 slots in the day");
    }
    day.push_back(Ms(Clock::now() - start));
  }
  state.counters["store_ms"] = Median(whole);
  state.counters["store_day_ms"] = Median(day);
  const std::string local = "--history --summary --store '" + path + "'";
  const std::string line = "--history --summary --line-store '" + cluster.Conninfo("summary") + "'";
  for (const auto& [name, arguments] : {std::pair{"local", local}, std::pair{"line", line}}) {
    const auto [seconds, peak] = TimeAndPeak(arguments + " --format csv");
    state.counters[std::string(name) + "_command_s"] = seconds;
    state.counters[std::string(name) + "_peak_mib"] = static_cast<double>(peak) / 1024;
  }
}
BENCHMARK(BM_SlotSummary)->Arg(1000000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
