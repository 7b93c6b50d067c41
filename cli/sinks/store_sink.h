// The store of runs as a sink: records every run its worker did not (a worker that vanished, or
// one that could not), with INSERT OR IGNORE on its run_id, so a run is there once whoever
// records it. A run that cannot be recorded is said on stderr and as an event; it is still in
// the log.
#pragma once

#include <functional>

#include "cli/events/events.h"
#include "cli/store/run_store.h"

namespace cli::sinks {

class StoreSink : public events::Sink {
 public:
  StoreSink(store::RunStore& store, store::StoreContext context,
            std::function<void(const events::Event&)> emit);
  void Take(const events::Event& event) override;

  // Some run is not in the store.
  bool RecordsLost() const { return lost_; }

 private:
  store::RunStore& store_;
  store::StoreContext context_;
  std::function<void(const events::Event&)> emit_;
  bool lost_ = false;
};

}  // namespace cli::sinks
