// --history --summary: each slot's units over a time, counted by the store itself (GROUP BY in
// SQLite and in PostgreSQL), so that a week of a line is a few hundred rows here, never its runs.
//
// What counts, as the suspect watch and the metrics count it: a unit is a run that ended ok or
// failed. A failure is one whatever its code, a unit pulled during its run (012) included; a run
// with no answer (no-device) and one interrupted (the station's own stop, or a run whose end was
// never recorded) say nothing of the socket and are no units. The yield is ok / (ok + failed).
//
// A slot is what the store says it is: its station (--station-name, the host name by default),
// its slot (the folder entry or port) and its label (--labels) as the run's row holds them; a
// slot whose label changed is a row per label. Runs of no slot (one device, --each) are a row of
// their station with no slot. Rows come in natural order (station, then the label or else the
// slot, numbers as numbers: Bay 2 before Bay 10).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/store/postgres.h"
#include "cli/store/run_store.h"

namespace cli::slot_summary {

// One group as a store counts it: the units of a slot with one result and failure code.
struct UnitCount {
  std::string station;
  std::optional<std::string> slot;
  std::optional<std::string> label;
  bool ok = false;
  int failureCode = 0;  // of a failure; 0: a failure without a code
  long units = 0;
};

// A slot's units in the time asked for.
struct SlotUnits {
  std::string station;
  std::optional<std::string> slot;
  std::optional<std::string> label;
  long ok = 0;
  std::map<int, long> failedByCode;  // failure code -> units; 0: without a code

  long Failed() const;
  // ok / (ok + failed); a slot here has at least one unit.
  double Yield() const;
  bool operator==(const SlotUnits&) const = default;
};

// The time asked for, as --since and --until give it (HistoryTime reads them, for both stores).
struct SummaryWindow {
  std::string since;
  std::string until;
};

// The groups of the station's store, each handed to `take`; empty, or the error text (a time
// that cannot be read, a damaged store, a signal's interruption).
std::string CountStoreUnits(store::RunStore& store, const SummaryWindow& window,
                            const std::function<void(const UnitCount&)>& take);
// The same from the line's PostgreSQL, its groups read one at a time as they arrive.
std::string CountLineUnits(store::PgConnection& line, const SummaryWindow& window,
                           const std::function<void(const UnitCount&)>& take);

// The groups gathered into slots. Texts are made valid UTF-8 first (an older program's rows may
// hold other bytes), so that both stores give the same slots.
class SlotSummary {
 public:
  void Take(const UnitCount& count);
  // The slots in natural order.
  std::vector<SlotUnits> Slots() const;

 private:
  using Key = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;
  std::map<Key, SlotUnits> slots_;
};

// Natural order: runs of digits compared as numbers ("Bay 2" before "Bay 10"), the rest as bytes.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace cli::slot_summary
