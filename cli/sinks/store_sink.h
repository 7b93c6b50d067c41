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
// for each run under way.
#pragma once

#include <chrono>
#include <deque>
#include <functional>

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

  // Records what waits, in one transaction; true when nothing waits any more.
  bool Retry();
  // The last try, at the end: a run that still waits is said now, whatever the bound.
  bool LastTry();
  // Runs said to wait for the store.
  long Waiting() const;
  // Something waits that has not waited `bound` yet: worth another try soon.
  bool WaitsBriefly() const;
  // Anything waits, a start included.
  bool Holds() const { return !waiting_.empty(); }
  // Why the last try failed.
  const std::string& Trouble() const { return trouble_; }
  // Some run is not in the store (at the end: after LastTry).
  bool RecordsLost() const;
  // At the end: each run that still waits is said on stderr, with its log line when `inLog`
  // says the log lacks it too, so that the journal keeps it.
  void GiveUp(const RecordContext& image, const std::function<bool(const std::string&)>& inLog);

 private:
  // A start or an end that the store has not taken yet.
  struct Held {
    store::StoredRun run;
    std::string slot;  // the event's, for what is said
    std::string label;
    Clock::time_point since;
    bool said = false;
  };

  // Each end not said yet that came at `cutoff` or before is said.
  void SayWaiting(Clock::time_point cutoff);

  store::RunStore& store_;
  RecordContext context_;
  std::function<void(const events::Event&)> emit_;
  std::function<Clock::time_point()> now_;
  std::chrono::milliseconds bound_{0};
  std::deque<Held> waiting_;
  std::string trouble_;
  long announced_ = 0;  // runs said to wait
};

}  // namespace cli::sinks
