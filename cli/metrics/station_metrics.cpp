/*
 * Turns the station's events into Prometheus series held in one registry, and writes that registry
 * out as text. Take counts what happened as events arrive: runs, losses, starts, the line store's
 * backlog. Slot states take another path: Text reads them from the board just before it collects
 * the registry, so they are as fresh as the request. Counters and gauges of slots live in two maps
 * holding pointers into the registry, so a series and its pointer have to go together. Take and
 * Text share these maps without a lock, so their calls must not overlap.
 */
#include "cli/metrics/station_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/dashboard/board_json.h"
#include "cli/runs/run_outcome.h"
#include "cli/station/tally.h"

namespace cli::metrics {
namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;
using prometheus::Labels;

// FollowBoard compares a slot's word with these entries by index. A word that events::StateWord
// returns but this list lacks would leave all of the slot's states at 0.
constexpr const char* kStateWords[] = {"waiting", "identifying", "writing",     "ok",
                                       "failed",  "no-device",   "interrupted", "not-a-port",
                                       "empty",   "unavailable", "alias"};
// A histogram needs its bounds in ascending order. A run of 48 s is counted from the 50 bucket up,
// not in 45; one longer than 300 s lands only in the implicit +Inf bucket.
constexpr double kDurationBuckets[] = {5, 10, 15, 20, 25, 30, 40, 45, 50, 55, 60, 90, 120, 300};

// A label's value in UTF-8, whatever the text's bytes (a label from the labels file, the image's
// version): bytes that are not UTF-8 become U+FFFD, as in the JSON.
std::string Utf8(const std::string& text) {
  // Pure ASCII, the empty text included, is already valid UTF-8 and skips the round trip below.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return text;
  // The replace handler substitutes the bad bytes, where the default strict one would throw;
  // parsing the result takes the quotes and escapes off again.
  const std::string quoted =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace

std::span<const char* const> StateWords() {
  return kStateWords;
}

std::span<const double> DurationBuckets() {
  return kDurationBuckets;
}

struct StationMetrics::Families {
  Families(const events::SlotBoard& slotBoard, std::string programVersion,
           const yield::SuspectWatch* suspectWatch)
      : board(slotBoard), version(std::move(programVersion)), watch(suspectWatch) {}

  // A slot's series that follow the board: its state and whether it is suspect.
  struct SlotGauges {
    std::string label;
    std::vector<Gauge*> states;  // in the order of kStateWords
    // Null means that the slot has no series registered now; FollowBoard creates them on that
    // test.
    Gauge* suspect = nullptr;
  };
  // A slot's ok series, there from the slot's first sight so that its yield reads 0, not
  // nothing, while it fails every unit; `units`: what it has counted.
  struct SlotUnits {
    Counter* ok = nullptr;
    // Counts ended runs of every result, not only ok ones.
    int units = 0;
  };

  // SlotSeen and Ended both build their labels here, so an ok run under the label first seen has
  // labels equal to the series made in advance, and Add hands back that same counter.
  Labels UnitLabels(const std::string& slot, const std::string& label, RunResult result,
                    int code) const {
    return {{"slot", dashboard::SlotKey(slot)},
            {"label", Utf8(label)},
            {"result", ResultName(result)},
            {"code", result == RunResult::kFailed ? station::CodeKey(code) : "none"}};
  }

  // Only the first call for a name adds a series. A later label gets its own through Ended, when a
  // run ends under it.
  void SlotSeen(const std::string& slot, const std::string& label) {
    SlotUnits& seen = slotUnits[slot];
    if (seen.ok == nullptr) seen.ok = &unitsTotal.Add(UnitLabels(slot, label, RunResult::kOk, 0));
  }

  // A name that went: its series go with it unless they counted a unit (counters stay).
  void SlotGone(const std::string& slot) {
    const auto found = slotUnits.find(slot);
    // An entry that has counted is kept, so a slot that comes back under this name goes on from
    // its old total.
    if (found == slotUnits.end() || found->second.units > 0) return;
    // The pointer is in the entry, so the series has to be removed before the entry is erased.
    unitsTotal.Remove(found->second.ok);
    slotUnits.erase(found);
  }

  void Ended(const events::Ended& ended) {
    // Makes sure of the ok series even if no event announced the slot before, so a first run that
    // fails still leaves an ok counter at 0.
    SlotSeen(ended.slot, ended.label);
    ++slotUnits[ended.slot].units;
    const RunOutcome& outcome = ended.outcome;
    unitsTotal.Add(UnitLabels(ended.slot, ended.label, outcome.result, outcome.failureCode))
        .Increment();
    // The bounds count only when a result's histogram is first made; later calls get the existing
    // one. A negative duration is observed as 0.
    durations
        .Add({{"result", ResultName(outcome.result)}},
             Histogram::BucketBoundaries(std::begin(kDurationBuckets), std::end(kDurationBuckets)))
        .Observe(std::max(0.0, outcome.totalSeconds));
  }

  void Started(const events::StationStarted& started) {
    // Another image means other labels, hence another series; without the removal the old one
    // would stay beside it, also reading 1.
    if (info != nullptr) buildInfo.Remove(info);
    info = &buildInfo.Add({{"version", Utf8(version)},
                           {"image_version", Utf8(started.image.version)},
                           {"image_sha256", Utf8(started.image.sha256)}});
    info->Set(1);
    startTime.Set(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  }

  // The slots' states as the board has them now; slots no longer on it lose their series.
  void FollowBoard() {
    std::set<std::string> present;
    for (const events::BoardSlot& slot : board.Slots()) {
      const std::string key = dashboard::SlotKey(slot.slot);
      const std::string label = Utf8(slot.label);
      present.insert(key);
      SlotGauges& gauges = slotGauges[key];
      // Labels are part of a series' identity and cannot be changed in place. The old label's
      // series are dropped here and the next test makes new ones; otherwise the states would gain
      // a second set of eleven.
      if (gauges.suspect != nullptr && gauges.label != label) Forget(gauges);
      if (gauges.suspect == nullptr) {
        gauges.label = label;
        for (const char* word : kStateWords) {
          gauges.states.push_back(
              &slotState.Add({{"slot", key}, {"label", label}, {"state", word}}));
        }
        gauges.suspect = &slotSuspect.Add({{"slot", key}, {"label", label}});
      }
      const std::string word = events::StateWord(slot);
      for (std::size_t i = 0; i < gauges.states.size(); ++i) {
        gauges.states[i]->Set(word == kStateWords[i] ? 1 : 0);
      }
      // The watch is asked by the slot's own name, not by the escaped key. Without a watch the
      // gauge reads 0.
      gauges.suspect->Set(watch != nullptr && watch->Suspect(slot.slot) ? 1 : 0);
    }
    // Erase returns the next entry, so the iterator is advanced by hand only for slots that stay.
    for (auto at = slotGauges.begin(); at != slotGauges.end();) {
      if (present.count(at->first) != 0) {
        ++at;
        continue;
      }
      Forget(at->second);
      at = slotGauges.erase(at);
    }
  }

  // Leaves the entry as if new, so FollowBoard can either fill it again or erase it.
  void Forget(SlotGauges& gauges) {
    for (Gauge* gauge : gauges.states) slotState.Remove(gauge);
    slotSuspect.Remove(gauges.suspect);
    gauges.states.clear();
    gauges.suspect = nullptr;
  }

  // Held by reference and read at each Text call, so the board must outlive this object.
  const events::SlotBoard& board;
  const std::string version;
  const yield::SuspectWatch* watch;
  // Declared before the families because members are initialised in order and each of them
  // registers here.
  prometheus::Registry registry;
  Family<Counter>& unitsTotal = prometheus::BuildCounter()
                                    .Name("q57tm3dl_units_total")
                                    .Help("Units whose run ended, by slot, result and failure code")
                                    .Register(registry);
  Family<Histogram>& durations = prometheus::BuildHistogram()
                                     .Name("q57tm3dl_run_duration_seconds")
                                     .Help("How long runs took, by result")
                                     .Register(registry);
  Family<Gauge>& slotState =
      prometheus::BuildGauge()
          .Name("q57tm3dl_slot_state")
          .Help("Each slot's state: 1 for the state it is in, 0 for the others")
          .Register(registry);
  Family<Gauge>& slotSuspect =
      prometheus::BuildGauge()
          .Name("q57tm3dl_slot_suspect")
          .Help("1 while the slot's last units all failed and other slots wrote units ok")
          .Register(registry);
  // Only the family is made here; its one sample appears with the first LineStore event. The loss
  // counters below are added at once and so read 0 from the start.
  Family<Gauge>& lineWaiting =
      prometheus::BuildGauge()
          .Name("q57tm3dl_line_store_waiting_runs")
          .Help("Runs recorded by the station and not yet in the line's store")
          .Register(registry);
  Counter& recordsLost = prometheus::BuildCounter()
                             .Name("q57tm3dl_records_lost_total")
                             .Help("Runs in the result log that could not be recorded in the store")
                             .Register(registry)
                             .Add({});
  Counter& logLinesLost = prometheus::BuildCounter()
                              .Name("q57tm3dl_log_lines_lost_total")
                              .Help("Result log lines that could not be written")
                              .Register(registry)
                              .Add({});
  Gauge& dashboardClients = prometheus::BuildGauge()
                                .Name("q57tm3dl_dashboard_clients")
                                .Help("Pages watching the station's event stream")
                                .Register(registry)
                                .Add({});
  Family<Gauge>& buildInfo =
      prometheus::BuildGauge()
          .Name("q57tm3dl_build_info")
          .Help("1, with the program's version and the image it writes as labels")
          .Register(registry);
  Gauge& startTime = prometheus::BuildGauge()
                         .Name("q57tm3dl_station_start_time_seconds")
                         .Help("When the station started, in seconds since the Unix epoch")
                         .Register(registry)
                         .Add({});
  Gauge* info = nullptr;
  Gauge* waiting = nullptr;
  // Entries that have counted a unit outlive their slot, unlike those of slotGauges, which
  // FollowBoard drops with it.
  std::map<std::string, SlotUnits> slotUnits;    // by the slot's name
  std::map<std::string, SlotGauges> slotGauges;  // by its key
};

StationMetrics::StationMetrics(const events::SlotBoard& board, std::string version,
                               const yield::SuspectWatch* watch)
    : families_(std::make_unique<Families>(board, std::move(version), watch)) {}

StationMetrics::~StationMetrics() = default;

// Event types without a branch here are ignored.
void StationMetrics::Take(const events::Event& event) {
  Families& f = *families_;
  std::visit(
      [&f](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, events::StationStarted>) {
          f.Started(e);
        } else if constexpr (std::is_same_v<T, events::SlotAdded>) {
          f.SlotSeen(e.slot, e.label);
        } else if constexpr (std::is_same_v<T, events::SlotRenamed>) {
          // The old name goes first and keeps its series if it has counted; the new name has its
          // own entry, so counts do not move with a rename.
          f.SlotGone(e.from);
          f.SlotSeen(e.slot, e.label);
        } else if constexpr (std::is_same_v<T, events::SlotDropped>) {
          f.SlotGone(e.slot);
        } else if constexpr (std::is_same_v<T, events::Ended>) {
          f.Ended(e);
        } else if constexpr (std::is_same_v<T, events::RecordLost>) {
          f.recordsLost.Increment();
        } else if constexpr (std::is_same_v<T, events::LogLineLost>) {
          f.logLinesLost.Increment();
        } else if constexpr (std::is_same_v<T, events::LineStore>) {
          if (f.waiting == nullptr) f.waiting = &f.lineWaiting.Add({});
          f.waiting->Set(static_cast<double>(e.waiting));
        }
      },
      event);
}

std::string StationMetrics::Text(int dashboardClients) {
  Families& f = *families_;
  // Must come before Collect, or the text would show the states of the previous request.
  f.FollowBoard();
  f.dashboardClients.Set(dashboardClients);
  return prometheus::TextSerializer().Serialize(f.registry.Collect());
}

}  // namespace cli::metrics
