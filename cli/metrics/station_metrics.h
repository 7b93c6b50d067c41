// The station's metrics for the plant's Prometheus: one more sink of its events, keeping the
// metric families of Debian's prometheus-cpp (its core library only: no server, no thread), and
// their text in the exposition format (version 0.0.4) that the dashboard serves as /metrics.
//
// Labels are for slots, results and codes, never a unit's serial or information line: every
// series is one of a bounded set. A slot is named as /state keys it (bytes that are not UTF-8 as
// %XX, '%' as %25), so that two names never make one series.
//
//   q57tm3dl_units_total{slot,label,result,code}    counter; code "009", "none" (ok, no-device,
//                                                   interrupted, a failure without a code); each
//                                                   slot has its ok series from its first sight
//   q57tm3dl_run_duration_seconds{result}           histogram
//   q57tm3dl_slot_state{slot,label,state}           1 for the slot's state word, 0 for the others
//   q57tm3dl_slot_suspect{slot,label}               1 while the suspect watch holds the slot
//   q57tm3dl_line_store_waiting_runs                with a line's store only
//   q57tm3dl_records_lost_total, q57tm3dl_log_lines_lost_total
//   q57tm3dl_dashboard_clients                      the event streams watching
//   q57tm3dl_build_info{version,image_version,image_sha256}   1
//   q57tm3dl_station_start_time_seconds             Unix time
#pragma once

#include <memory>
#include <span>
#include <string>

#include "cli/events/events.h"
#include "cli/events/slot_board.h"
#include "cli/yield/suspect_watch.h"

namespace cli::metrics {

// Every word a slot's state can be (events::StateWord): a series each.
std::span<const char* const> StateWords();

// Upper bounds of the run's duration buckets, in seconds: a paced run takes about 48 s, a failure
// 7 to 30 s.
std::span<const double> DurationBuckets();

class StationMetrics : public events::Sink {
 public:
  // `board` is the station's, fed before this sink (each slot's state word is read from it when
  // the text is asked for); `watch`, when given, says which slots are suspect. `version`: the
  // program's.
  StationMetrics(const events::SlotBoard& board, std::string version,
                 const yield::SuspectWatch* watch = nullptr);
  ~StationMetrics() override;
  StationMetrics(const StationMetrics&) = delete;
  StationMetrics& operator=(const StationMetrics&) = delete;

  void Take(const events::Event& event) override;

  // The exposition, with `dashboardClients` event streams watching.
  std::string Text(int dashboardClients);

 private:
  struct Families;
  std::unique_ptr<Families> families_;
};

}  // namespace cli::metrics
