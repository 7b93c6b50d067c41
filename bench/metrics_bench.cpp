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
  started.context.imageVersion = "1.10";
  started.context.imageSha256 = std::string(64, 'a');
  emit(started);
  int unit = 0;
  // Every event names its slot and label.
  const auto on = [](auto event, const std::string& slot, const std::string& label) {
    event.slot = slot;
    event.label = label;
    return event;
  };
  for (int n = 0; n < slots; ++n) {
    const std::string slot = "pci-0000:00:14.0-usb-0:" + std::to_string(n) + ":1.0-port0";
    const std::string label = "Bay " + std::to_string(n + 1);
    emit(on(events::SlotAdded{}, slot, label));
    // A shift behind it: ok, and failures by three codes; then a unit being written now.
    for (const int code : {0, 0, 0, 0, 9, 12, 8, -1}) {
      events::Started run = on(events::Started{}, slot, label);
      run.unit = ++unit;
      emit(run);
      if (code < 0) break;
      events::Ended ended = on(events::Ended{}, slot, label);
      ended.unit = unit;
      ended.outcome.result = code == 0 ? RunResult::kOk : RunResult::kFailed;
      ended.outcome.failureCode = code;
      ended.outcome.totalSeconds = code == 0 ? 48 : 7 + code;
      emit(ended);
    }
    events::Progress progress = on(events::Progress{}, slot, label);
    progress.unit = unit;
    progress.percent = 40;
    progress.status.step = ACTIVITY_DOWNLOAD_MODE + 1;
    progress.state.phase = events::SlotPhase::kRunning;  // as the station's event carries it
    progress.state.writing = true;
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
