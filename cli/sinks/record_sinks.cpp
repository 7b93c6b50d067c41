/*
 * Creates the log and store sinks that are wanted, adds them to the fanout and runs their retries
 * and ending together. Either may be absent, so each use checks its pointer.
 */
#include "cli/sinks/record_sinks.h"

namespace cli::sinks {

RecordSinks::RecordSinks(events::Fanout& fanout, ResultLog* log, store::RunStore* store,
                         const RecordContext& context) {
  // Holds the fanout by reference, so the fanout must outlive both sinks.
  const auto emit = [&fanout](const events::Event& event) { fanout.Emit(event); };
  if (log != nullptr) {
    log_ = std::make_unique<LogSink>(*log, context, emit);
    fanout.Add(log_.get());
  }
  if (store != nullptr) {
    store_ = std::make_unique<StoreSink>(*store, context, emit);
    store_->KeepAtMost(StoreSink::kMostRunsHeld,
                       [this](const std::string& runId) { return InLog(runId); });
    fanout.Add(store_.get());
  }
}

// Without a log, no run counts as logged.
bool RecordSinks::InLog(const std::string& runId) const {
  return log_ != nullptr && !log_->Waits(runId);
}

bool RecordSinks::Lost() const {
  return (log_ && log_->LinesLost()) || (store_ && store_->RecordsLost());
}

void RecordSinks::Retry() {
  if (log_) log_->Retry();
  if (store_) store_->Retry();
}

// The order matters: both sinks get a last attempt before afterRetry runs, and only then is the
// remainder reported as missing.
void RecordSinks::Finish(const std::function<void()>& afterRetry) {
  if (log_) log_->GiveUpBacklog();
  if (log_) log_->Retry();
  if (store_) store_->LastTry();
  if (afterRetry) afterRetry();
  if (store_) store_->GiveUp();
  if (log_) log_->GiveUpUnwritten();
}

}  // namespace cli::sinks
