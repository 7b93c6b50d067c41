// The station's suspect watch as one more sink of its events: every run's end, every slot renamed
// or dropped goes to the watch, and what the watch answers comes back as events (SlotSuspect,
// SlotCleared, EverySlotFails, EverySlotFailsEnded) for every sink. Added last to the fanout, so
// that every sink has a run's end before what the watch makes of it.
// It lives with the other sinks, above the events it takes; its namespace is the watch's.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "cli/events/events.h"
#include "cli/yield/suspect_watch.h"

namespace cli::yield {

class YieldSink : public events::Sink {
 public:
  YieldSink(int suspectAfter, std::function<void(const events::Event&)> emit);

  void Take(const events::Event& event) override;
  const SuspectWatch& watch() const { return watch_; }

 private:
  void Carry(const WatchChanges& changes);

  SuspectWatch watch_;
  std::function<void(const events::Event&)> emit_;
  std::map<std::string, std::string> labels_;  // slot -> its label, for the events made here
  std::map<std::string, Time> started_;        // slot -> when its current run began
};

}  // namespace cli::yield
