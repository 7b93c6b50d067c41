// The store of runs against its targets: a run's local commit (synchronous=FULL) with a median
// under 5 ms; --history --unit over a million runs under 50 ms; a CSV export of 100,000 runs
// under 2 s; a backlog of 10,000 runs uploaded to PostgreSQL in under 10 s; --history exporting
// 100,000 runs (CSV and JSON) from either store in little memory, since it streams. The files are
// made in STORE_BENCH_DIR (default: the working folder), on a disk, not a tmpfs: fsync is the
// point.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/store/history.h"
#include "cli/store/line_store.h"
#include "cli/store/run_store.h"
#include "tests/integration/station/pg_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
using cli::store::RunStore;

const cli::store::StoreContext kContext{"bench", "1.10", std::string(64, 'c'), "1.0.0"};

std::string BenchFile(const std::string& name) {
  const char* folder = std::getenv("STORE_BENCH_DIR");
  const std::string path = std::string(folder != nullptr ? folder : ".") + "/" + name;
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
  return path;
}

cli::RunOutcome Run(long i) {
  cli::RunOutcome o;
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
    const cli::RunOutcome o = Run(i);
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
    const cli::RunOutcome run = Run(i++);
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
    const cli::store::HistoryRows rows = cli::store::QueryHistory(store, {unit, "", "", ""});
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

// The peak resident memory (KiB) of `arguments` run by the program, its output thrown away, as
// GNU time measures it (its own fork is small: what it reports is the program's).
long PeakKib(const std::string& arguments) {
  const std::string command =
      "/usr/bin/time -f 'peak %M' '" + std::string(Q57_CLI) + "' " + arguments + " 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  long peak = -1;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) std::sscanf(line, "peak %ld", &peak);
  pclose(pipe);
  return peak;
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

}  // namespace

BENCHMARK_MAIN();
