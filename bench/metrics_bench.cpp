// What a scrape of /metrics costs the station's loop, without the HTTP around it: the text of a
// station whose slots are all writing, after a shift of units ok and failed by several codes.
//
//   BM_MetricsText/slots:N:  StationMetrics::Text; counter bytes (the text's size)
#include <benchmark/benchmark.h>

#include <string>

#include "cli/events/slot_board.h"
#include "cli/metrics/station_metrics.h"
#include "run/run_activity.h"

namespace {

using namespace cli;

void BM_MetricsText(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  events::SlotBoard board;
  metrics::StationMetrics station(board, "1.0.0");
  const auto emit = [&](const events::Event& event) {
    board.Take(event);
    station.Take(event);
  };
  events::StationStarted started;
  started.folder = "/dev/serial/by-path";
  started.image = {"1.10", std::string(64, 'a')};
  emit(started);
  int unit = 0;
  for (int n = 0; n < slots; ++n) {
    const std::string slot = "pci-0000:00:14.0-usb-0:" + std::to_string(n) + ":1.0-port0";
    const std::string label = "Bay " + std::to_string(n + 1);
    events::SlotAdded added;
    added.slot = slot;
    added.label = label;
    emit(added);
    // A shift behind it: ok, and failures by three codes.
    for (const int code : {0, 0, 0, 0, 9, 12, 8}) {
      events::Started run;
      run.slot = slot;
      run.label = label;
      run.unit = ++unit;
      emit(run);
      events::Ended ended;
      ended.slot = slot;
      ended.label = label;
      ended.unit = unit;
      ended.outcome.result = code == 0 ? RunResult::kOk : RunResult::kFailed;
      ended.outcome.failureCode = code;
      ended.outcome.totalSeconds = code == 0 ? 48 : 7 + code;
      emit(ended);
    }
    // And a unit being written now.
    events::Started run;
    run.slot = slot;
    run.label = label;
    run.unit = ++unit;
    emit(run);
    events::Progress progress;
    progress.slot = slot;
    progress.label = label;
    progress.unit = unit;
    progress.percent = 40;
    progress.status.step = ACTIVITY_DOWNLOAD_MODE + 1;
    emit(progress);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = station.Text(5);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsText)->ArgName("slots")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
