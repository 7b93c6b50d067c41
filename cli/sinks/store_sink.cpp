#include "cli/sinks/store_sink.h"

#include <algorithm>

#include "cli/result_log/result_log.h"
#include "cli/store/store_texts.h"
#include "cli/terminal/terminal.h"

namespace cli::sinks {

StoreSink::StoreSink(store::RunStore& store, RecordContext context,
                     std::function<void(const events::Event&)> emit,
                     std::function<Clock::time_point()> now)
    : store_(store), context_(std::move(context)), emit_(std::move(emit)), now_(std::move(now)) {}

void StoreSink::Take(const events::Event& event) {
  if (const auto* started = std::get_if<events::Started>(&event)) {
    // Its start: a run found as interrupted rather than missing if its end never comes.
    Held start;
    start.run.outcome.time = started->startedAt;
    start.run.outcome.candidates = {started->port};
    start.run.outcome.ident = started->ident;
    start.run.outcome.info = started->info;
    start.run.outcome.slot = started->slot;
    start.run.outcome.label = started->label;
    start.run.outcome.runId = started->runId;
    start.run.context = context_;
    start.run.start = true;
    start.since = now_();
    waiting_.push_back(std::move(start));
    // Behind others that wait, it goes with them at the next try.
    if (waiting_.size() == 1) Retry();
    return;
  }
  const auto* ended = std::get_if<events::Ended>(&event);
  if (ended == nullptr) return;
  // Its end takes the place of its start's row: a start still waiting is not needed, and must not
  // follow its end.
  std::erase_if(waiting_, [&ended](const Held& held) {
    return held.run.start && held.run.outcome.runId == ended->outcome.runId;
  });
  if (ended->stored) return;
  // Behind runs that wait: in their order, in one transaction with them.
  Held end;
  end.run = store::StoredRun{ended->outcome, context_};
  end.slot = ended->slot;
  end.label = ended->label;
  end.since = now_();
  waiting_.push_back(std::move(end));
  Retry();
}

bool StoreSink::Retry() {
  if (waiting_.empty()) return true;
  std::vector<store::StoredRun> runs;
  runs.reserve(waiting_.size());
  for (const Held& held : waiting_) runs.push_back(held.run);
  const std::string error = store_.Record(runs);
  if (error.empty()) {
    // The runs that had been said to wait: said once for all of them.
    if (announced_ > 0) terminal::PrintError(store::StoreTakesRunsAgain(store_.Path(), announced_));
    announced_ = 0;
    waiting_.clear();
    trouble_.clear();
    return true;
  }
  trouble_ = error;
  const int code = store_.database().ErrorCode();
  const bool locked = code == SQLITE_BUSY || code == SQLITE_LOCKED;
  SayWaiting(locked ? now_() - bound_ : Clock::time_point::max());
  return false;
}

bool StoreSink::LastTry() {
  if (Retry()) return true;
  SayWaiting(Clock::time_point::max());
  return false;
}

void StoreSink::SayWaiting(Clock::time_point cutoff) {
  for (Held& held : waiting_) {
    if (held.run.start || held.said || held.since > cutoff) continue;
    held.said = true;
    ++announced_;
    terminal::PrintError(store::RunWaitsForStore(store_.Path(), held.slot, trouble_));
    events::RecordLost lost;
    lost.slot = held.slot;
    lost.label = held.label;
    lost.runId = held.run.outcome.runId;
    lost.path = store_.Path();
    lost.reason = trouble_;
    emit_(lost);
  }
}

long StoreSink::Waiting() const {
  return static_cast<long>(
      std::count_if(waiting_.begin(), waiting_.end(), [](const Held& held) { return held.said; }));
}

bool StoreSink::WaitsBriefly() const {
  const Clock::time_point cutoff = now_() - bound_;
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [cutoff](const Held& held) { return !held.said && held.since > cutoff; });
}

bool StoreSink::RecordsLost() const {
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [](const Held& held) { return !held.run.start; });
}

void StoreSink::GiveUp(const RecordContext& image,
                       const std::function<bool(const std::string&)>& inLog) {
  for (const Held& held : waiting_) {
    if (held.run.start) continue;
    const RunRecord& run = held.run.outcome;
    const bool logged = inLog && inLog(run.runId);
    terminal::PrintError(store::RunNotRecorded(store_.Path(), run.slot, trouble_, logged) +
                         (logged ? "" : "\n" + ResultLog::Line(run, image)));
  }
}

}  // namespace cli::sinks
