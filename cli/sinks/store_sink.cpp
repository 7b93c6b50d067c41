#include "cli/sinks/store_sink.h"

#include "cli/result_log/result_log.h"
#include "cli/store/store_texts.h"
#include "cli/terminal/terminal.h"

namespace cli::sinks {

StoreSink::StoreSink(store::RunStore& store, store::StoreContext context,
                     std::function<void(const events::Event&)> emit)
    : store_(store), context_(std::move(context)), emit_(std::move(emit)) {}

void StoreSink::Take(const events::Event& event) {
  if (const auto* started = std::get_if<events::Started>(&event)) {
    // Its start, when the store takes runs: a run found as interrupted rather than missing if its
    // end never comes. Nothing is kept for a start that could not be recorded.
    if (!waiting_.empty()) return;
    RunOutcome start;
    start.time = started->startedAt;
    start.candidates = {started->port};
    start.ident = started->ident;
    start.info = started->info;
    start.slot = started->slot;
    start.label = started->label;
    start.runId = started->runId;
    store_.RecordStart(start, context_);
    return;
  }
  const auto* ended = std::get_if<events::Ended>(&event);
  if (ended == nullptr || ended->stored) return;
  Record(*ended);
}

void StoreSink::Record(const events::Ended& ended) {
  // Behind runs that wait: in their order, in one transaction with them.
  waiting_.push_back(store::StoredRun{ended.outcome, context_});
  if (Retry()) return;
  ++announced_;
  terminal::PrintError(store::RunWaitsForStore(store_.Path(), ended.slot, trouble_));
  emit_(events::LostRun<events::RecordLost>(ended, store_.Path(), trouble_));
}

bool StoreSink::Retry() {
  if (waiting_.empty()) return true;
  const std::vector<store::StoredRun> runs(waiting_.begin(), waiting_.end());
  const std::string error = store_.Record(runs);
  if (!error.empty()) {
    trouble_ = error;
    return false;
  }
  // The runs that had waited: said once for all of them.
  if (announced_ > 0) terminal::PrintError(store::StoreTakesRunsAgain(store_.Path(), announced_));
  announced_ = 0;
  waiting_.clear();
  trouble_.clear();
  return true;
}

void StoreSink::GiveUp(const LogImage& image,
                       const std::function<bool(const std::string&)>& inLog) {
  for (const store::StoredRun& run : waiting_) {
    const bool logged = inLog && inLog(run.outcome.runId);
    terminal::PrintError(store::RunNotRecorded(store_.Path(), run.outcome.slot, trouble_, logged) +
                         (logged ? "" : "\n" + ResultLog::Line(run.outcome, image)));
  }
}

}  // namespace cli::sinks
