// Events handed to the sinks: what a sink emits while it takes an event (the log sink's
// LogLineLost for an Ended it could not write) reaches every sink after that event, never before.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/events/events.h"

namespace cli::events {
namespace {

std::string Name(const Event& event) {
  if (std::holds_alternative<Ended>(event)) return "ended";
  if (std::holds_alternative<LogLineLost>(event)) return "log-line-lost";
  if (std::holds_alternative<RecordLost>(event)) return "record-lost";
  return "other";
}

// Answers one kind of event with another, emitted through the fanout, as the log and store
// sinks do.
class Answering : public Sink {
 public:
  Answering(Fanout& fanout, std::string to, Event with)
      : fanout_(fanout), to_(std::move(to)), with_(std::move(with)) {}
  void Take(const Event& event) override {
    seen.push_back(Name(event));
    if (Name(event) == to_) fanout_.Emit(with_);
  }
  std::vector<std::string> seen;

 private:
  Fanout& fanout_;
  std::string to_;
  Event with_;
};

class Recorder : public Sink {
 public:
  void Take(const Event& event) override { seen.push_back(Name(event)); }
  std::vector<std::string> seen;
};

TEST(FanoutFollowUps, ReachEverySinkAfterTheirCauseInTheOrderTheyCame) {
  Fanout fanout;
  Answering log(fanout, "ended", LogLineLost{});
  Answering store(fanout, "log-line-lost", RecordLost{});
  Recorder last;
  fanout.Add(&log);
  fanout.Add(&store);
  fanout.Add(&last);
  fanout.Emit(Ended{});
  const std::vector<std::string> order = {"ended", "log-line-lost", "record-lost"};
  EXPECT_EQ(log.seen, order);
  EXPECT_EQ(store.seen, order);
  EXPECT_EQ(last.seen, order);
  // Nothing left over: the next event starts afresh.
  fanout.Emit(RecordLost{});
  EXPECT_EQ(last.seen.back(), "record-lost");
  EXPECT_EQ(last.seen.size(), 4u);
}

}  // namespace
}  // namespace cli::events
