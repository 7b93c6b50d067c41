// The store of runs as a sink: records every run its worker did not (a worker that vanished, or
// one that could not), with its run_id, so a run is there once whoever records it; and each run's
// start, so that a run whose end never comes is found as interrupted. A run that cannot be
// recorded (a full disk, a lock another program holds) is said on stderr and as an event, and
// waits here: Retry records it once the store takes runs again, ahead of any later one.
#pragma once

#include <deque>
#include <functional>

#include "cli/events/events.h"
#include "cli/store/run_store.h"

namespace cli::sinks {

class StoreSink : public events::Sink {
 public:
  StoreSink(store::RunStore& store, store::StoreContext context,
            std::function<void(const events::Event&)> emit);
  void Take(const events::Event& event) override;

  // Records the runs that wait, in one transaction; true when none waits any more.
  bool Retry();
  // Runs that wait for the store.
  long Waiting() const { return static_cast<long>(waiting_.size()); }
  // Why the last of them could not be recorded.
  const std::string& Trouble() const { return trouble_; }
  // Some run is not in the store (at the end: after GiveUp).
  bool RecordsLost() const { return !waiting_.empty(); }
  // At the end: each run that still waits is said on stderr, with its log line when `inLog`
  // says the log lacks it too, so that the journal keeps it.
  void GiveUp(const LogImage& image, const std::function<bool(const std::string&)>& inLog);

 private:
  void Record(const events::Ended& ended);

  store::RunStore& store_;
  store::StoreContext context_;
  std::function<void(const events::Event&)> emit_;
  std::deque<store::StoredRun> waiting_;
  std::string trouble_;
  long announced_ = 0;  // runs said to wait
};

}  // namespace cli::sinks
