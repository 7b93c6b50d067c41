// The store of runs as a sink: records every run its worker did not (a worker that vanished, or
// one that could not), with its run_id, so a run is there once whoever records it; and each run's
// start, so that a run whose end never comes is found as interrupted.
//
// What the store does not take at once waits here, in order, and Retry tries it again: the loop
// that feeds this sink never waits for another program's lock (its store is set to wait for none,
// and SayLockedAfter to how long a lock may hold a run before it is said). A run's end that waited
// that long, or that the store refused for anything else (a full disk), is said on stderr and as
// an event, once, and waits on until the store takes runs again, ahead of any later one. A start
// waits until its run's end comes, whose row takes its place anyway: never said, and at most one
// for each run under way. At most KeepAtMost ends wait: a later one is said not recorded (with its
// log line where the log lacks it too), and the station's next start brings it in from the log.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "cli/events/events.h"
#include "cli/store/run_store.h"

namespace cli::sinks {

class StoreSink : public events::Sink {
 public:
  using Clock = std::chrono::steady_clock;

  StoreSink(store::RunStore& store, RecordContext context,
            std::function<void(const events::Event&)> emit,
            std::function<Clock::time_point()> now = Clock::now);
  void Take(const events::Event& event) override;

  // A run's end that meets another program's lock is said once it has waited `bound` (from the
  // moment it came here); 0, as built: at the first write that fails. Any other failure is said
  // at once.
  void SayLockedAfter(std::chrono::milliseconds bound) { bound_ = bound; }
  // How many runs' ends may wait (as built: kMostRunsHeld), and whether the log has a run
  // (`inLog`, for what is said of one past that).
  void KeepAtMost(long runs, std::function<bool(const std::string&)> inLog);

  // Records what waits, oldest first, kRunsPerCommit to a transaction: as many as the store takes
  // (at most kMostRunsHeld / kRunsPerCommit commits); true when nothing waits any more.
  bool Retry();
  // The last try, at the end, all commits at once: a run that still waits is said now, whatever
  // the bound.
  bool LastTry();
  // Runs said to wait for the store.
  long Waiting() const;
  // Worth another try soon: something waits that has not waited `bound` yet, or the last try
  // stopped after a commit with more to record.
  bool TryAgainSoon() const;
  // Anything waits, a start included.
  bool Holds() const { return !runs_.empty(); }
  // Why the last try failed.
  const std::string& Trouble() const { return trouble_; }
  // Some run is not in the store (at the end: after LastTry).
  bool RecordsLost() const { return ends_ > 0 || dropped_; }
  // At the end: each run that still waits is said on stderr, with its log line where the log
  // lacks it too (KeepAtMost's `inLog`), so that the journal keeps it.
  void GiveUp();

  // Runs' ends that wait, as built: a busy station's hours (16 slots, a unit a minute each).
  static constexpr long kMostRunsHeld = 10000;
  // Runs in one commit of Retry.
  static constexpr std::size_t kRunsPerCommit = 200;

 private:
  // What is said of a start or an end that the store has not taken yet (runs_, by index).
  struct Held {
    std::string slot;  // the event's
    std::string label;
    Clock::time_point since;
    bool said = false;
  };

  void Hold(store::StoredRun run, Held held);
  // Each end not said yet that came at `cutoff` or before is said.
  void SayWaiting(Clock::time_point cutoff);
  void Say(const Held& held, const std::string& runId, const std::string& reason);
  // A run's end that will not be recorded, on stderr: whole where the log lacks it too.
  void SayNotRecorded(const RunRecord& run, const std::string& slot, const std::string& why);

  store::RunStore& store_;
  RecordContext context_;
  std::function<void(const events::Event&)> emit_;
  std::function<Clock::time_point()> now_;
  std::chrono::milliseconds bound_{0};
  long most_ = kMostRunsHeld;
  std::function<bool(const std::string&)> inLog_;
  // In order; one transaction takes them all, as they are kept (no copy for each try).
  std::vector<store::StoredRun> runs_;
  std::vector<Held> held_;
  long ends_ = 0;      // of them
  long recorded_ = 0;  // said to wait, and recorded since
  bool catchingUp_ = false;
  bool dropped_ = false;
  std::string trouble_;
};

}  // namespace cli::sinks
