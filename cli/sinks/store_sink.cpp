#include "cli/sinks/store_sink.h"

#include <algorithm>
#include <span>

#include "cli/result_log/result_log.h"
#include "cli/store/store_texts.h"
#include "cli/terminal/terminal.h"

namespace cli::sinks {

StoreSink::StoreSink(store::RunStore& store, RecordContext context,
                     std::function<void(const events::Event&)> emit,
                     std::function<Clock::time_point()> now)
    : store_(store), context_(std::move(context)), emit_(std::move(emit)), now_(std::move(now)) {}

void StoreSink::KeepAtMost(long runs, std::function<bool(const std::string&)> inLog) {
  most_ = runs;
  inLog_ = std::move(inLog);
}

void StoreSink::Take(const events::Event& event) {
  if (const auto* started = std::get_if<events::Started>(&event)) {
    // Its start: a run found as interrupted rather than missing if its end never comes.
    store::StoredRun start;
    start.outcome.time = started->startedAt;
    start.outcome.candidates = {started->port};
    start.outcome.ident = started->ident;
    start.outcome.info = started->info;
    start.outcome.slot = started->slot;
    start.outcome.label = started->label;
    start.outcome.runId = started->runId;
    start.context = context_;
    start.start = true;
    Hold(std::move(start), Held{started->slot, started->label, now_()});
    // Behind others that wait, it goes with them at the next try.
    if (runs_.size() == 1) Retry();
    return;
  }
  const auto* ended = std::get_if<events::Ended>(&event);
  if (ended == nullptr) return;
  // Its end takes the place of its start's row: a start still waiting is not needed, and must not
  // follow its end.
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (runs_[i].start && runs_[i].outcome.runId == ended->outcome.runId) {
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
      held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (ended->stored) return;
  if (ends_ >= most_) {
    // No room to wait: said as not recorded, whole where the log lacks it too.
    dropped_ = true;
    const std::string why = store::StoreHoldsTooMany(most_);
    SayNotRecorded(ended->outcome, ended->slot, why);
    Say(Held{ended->slot, ended->label, {}}, ended->outcome.runId, why);
    return;
  }
  // Behind runs that wait: in their order, in one transaction with them.
  Hold(store::StoredRun{ended->outcome, context_}, Held{ended->slot, ended->label, now_()});
  Retry();
}

void StoreSink::Hold(store::StoredRun run, Held held) {
  if (!run.start) ++ends_;
  runs_.push_back(std::move(run));
  held_.push_back(std::move(held));
}

bool StoreSink::Retry() {
  catchingUp_ = false;
  while (!runs_.empty()) {
    // Oldest first, a commit at a time, so that many runs held long do not hold the loop long.
    const std::size_t part = std::min(runs_.size(), kRunsPerCommit);
    const std::string error = store_.Record(std::span(runs_).first(part));
    if (!error.empty()) {
      trouble_ = error;
      const int code = store_.database().ErrorCode();
      const bool locked = code == SQLITE_BUSY || code == SQLITE_LOCKED;
      SayWaiting(locked ? now_() - bound_ : Clock::time_point::max());
      return false;
    }
    for (std::size_t i = 0; i < part; ++i) {
      if (!runs_[i].start) --ends_;
      if (held_[i].said) ++recorded_;
    }
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(part));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(part));
    if (!runs_.empty()) {
      catchingUp_ = true;
      return false;
    }
  }
  // The runs that had been said to wait: said once for all of them.
  if (recorded_ > 0) terminal::PrintError(store::StoreTakesRunsAgain(store_.Path(), recorded_));
  recorded_ = 0;
  trouble_.clear();
  return true;
}

bool StoreSink::LastTry() {
  // The loop is ending: every commit it takes, one after another.
  while (!Retry()) {
    if (catchingUp_) continue;
    SayWaiting(Clock::time_point::max());
    return false;
  }
  return true;
}

long StoreSink::Waiting() const {
  return static_cast<long>(
      std::count_if(held_.begin(), held_.end(), [](const Held& held) { return held.said; }));
}

void StoreSink::SayWaiting(Clock::time_point cutoff) {
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    Held& held = held_[i];
    if (runs_[i].start || held.said || held.since > cutoff) continue;
    held.said = true;
    terminal::PrintError(store::RunWaitsForStore(store_.Path(), held.slot, trouble_));
    Say(held, runs_[i].outcome.runId, trouble_);
  }
}

void StoreSink::Say(const Held& held, const std::string& runId, const std::string& reason) {
  events::RecordLost lost;
  lost.slot = held.slot;
  lost.label = held.label;
  lost.runId = runId;
  lost.path = store_.Path();
  lost.reason = reason;
  emit_(lost);
}

bool StoreSink::TryAgainSoon() const {
  if (catchingUp_) return true;
  const Clock::time_point cutoff = now_() - bound_;
  return std::any_of(held_.begin(), held_.end(),
                     [cutoff](const Held& held) { return !held.said && held.since > cutoff; });
}

void StoreSink::GiveUp() {
  for (const store::StoredRun& run : runs_) {
    if (!run.start) SayNotRecorded(run.outcome, run.outcome.slot, trouble_);
  }
}

void StoreSink::SayNotRecorded(const RunRecord& run, const std::string& slot,
                               const std::string& why) {
  const bool logged = inLog_ && inLog_(run.runId);
  terminal::PrintError(store::RunNotRecorded(store_.Path(), slot, why, logged) +
                       (logged ? "" : "\n" + ResultLog::Line(run, context_)));
}

}  // namespace cli::sinks
