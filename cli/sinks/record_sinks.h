// The result log and the store of runs as sinks of one fanout, built and ended alike for the
// station and --each. What they say of a line or a row they could not write goes back into the
// fanout, after its cause; either may be absent (a run recorded in the log only, or nowhere).
#pragma once

#include <functional>
#include <memory>

#include "cli/events/events.h"
#include "cli/sinks/log_sink.h"
#include "cli/sinks/store_sink.h"

namespace cli::sinks {

class RecordSinks {
 public:
  // Adds the log's sink, then the store's, to `fanout`; `log` or `store` null: not recorded there.
  RecordSinks(events::Fanout& fanout, ResultLog* log, store::RunStore* store,
              const RecordContext& context);

  LogSink* log() const { return log_.get(); }
  StoreSink* store() const { return store_.get(); }
  // Some run is missing from the log or the store.
  bool Lost() const;

  // The lines and rows that wait are tried again, the line first.
  void Retry();
  // At the end, once the output has had its last moment: lines a log FIFO's reader has not taken
  // are lost; a last try for what waits (`afterRetry` then), a run still waiting for a lock said
  // now whatever the bound; what still waits is said, whole where nothing else has it.
  void Finish(const std::function<void()>& afterRetry = {});

 private:
  // The log has the run's line (its sink has taken it, and it does not wait).
  bool InLog(const std::string& runId) const;

  std::unique_ptr<LogSink> log_;
  std::unique_ptr<StoreSink> store_;
};

}  // namespace cli::sinks
