// The suspect watch as the station feeds it: events in (runs' ends, slots renamed and dropped),
// events out, in the order every sink sees them, and the board that the page, /state and the
// screen are drawn from.
#include "cli/sinks/yield_sink.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/events/event_json.h"
#include "cli/events/slot_board.h"

namespace cli::yield {
namespace {

// Every event's name, with its slot: what a reader of --json sees, in order.
class Recorder : public events::Sink {
 public:
  void Take(const events::Event& event) override {
    const nlohmann::json line = events::ToJson(event);
    std::string name = line["event"].get<std::string>();
    if (line.contains("slot")) name += " " + line["slot"].get<std::string>();
    names.push_back(name);
    lines.push_back(line);
  }
  std::vector<std::string> names;
  std::vector<nlohmann::json> lines;
};

// A slot's state as the station's events carry it.
events::SlotState In(events::SlotPhase phase, RunResult result = RunResult::kOk) {
  events::SlotState state;
  state.phase = phase;
  state.result = result;
  return state;
}

class YieldSinkTest : public ::testing::Test {
 protected:
  YieldSinkTest() {
    fanout_.Add(&board_);
    fanout_.Add(&recorder_);
    fanout_.Add(&sink_);  // last, as in the station
    events::StationStarted started;
    started.folder = "/dev/serial/by-path";
    fanout_.Emit(started);
    for (const char* slot : {"bad", "good"}) {
      events::SlotAdded added;
      added.slot = slot;
      added.label = slot == std::string("bad") ? "Bay 2" : "";
      added.state = In(events::SlotPhase::kEmpty);
      fanout_.Emit(added);
    }
  }

  void Run(const std::string& slot, RunResult result, int code, const std::string& info) {
    events::Started started;
    started.slot = slot;
    started.unit = ++units_;
    started.state = In(events::SlotPhase::kRunning);
    fanout_.Emit(started);
    events::Ended ended;
    ended.slot = slot;
    ended.state = In(events::SlotPhase::kEnded, result);
    ended.label = slot == "bad" ? "Bay 2" : "";
    ended.unit = units_;
    ended.outcome.result = result;
    ended.outcome.failureCode = code;
    ended.outcome.info = info;
    fanout_.Emit(ended);
  }

  const events::BoardSlot& Tile(const std::string& slot) {
    for (const events::BoardSlot& tile : board_.Slots()) {
      if (tile.slot == slot) return tile;
    }
    ADD_FAILURE() << "no tile " << slot;
    return board_.Slots().front();
  }

  // The names recorded since `from`.
  std::vector<std::string> Since(std::size_t from) {
    return {recorder_.names.begin() + static_cast<long>(from), recorder_.names.end()};
  }

  events::SlotBoard board_;
  Recorder recorder_;
  events::Fanout fanout_;
  YieldSink sink_{3, [this](const events::Event& e) { fanout_.Emit(e); }};
  int units_ = 0;
};

TEST_F(YieldSinkTest, SuspectAfterItsEndCarriedByARenameAndClearedByItsDrop) {
  events::Started first;
  first.slot = "bad";
  first.unit = ++units_;
  first.state = In(events::SlotPhase::kRunning);
  fanout_.Emit(first);
  Run("good", RunResult::kOk, 0, "SN 9");  // while the first failure runs
  events::Ended firstEnd;
  firstEnd.slot = "bad";
  firstEnd.label = "Bay 2";
  firstEnd.unit = first.unit;
  firstEnd.outcome.failureCode = 12;
  firstEnd.outcome.info = "SN 1";
  firstEnd.state = In(events::SlotPhase::kEnded, RunResult::kFailed);
  fanout_.Emit(firstEnd);
  Run("bad", RunResult::kFailed, 12, "SN 2");
  const std::size_t third = recorder_.names.size();
  Run("bad", RunResult::kFailed, 12, "");
  EXPECT_EQ(Since(third),
            (std::vector<std::string>{"started bad", "ended bad", "slot_suspect bad"}));
  // --json says the slot's state with each event the station made of it, as the station decided it.
  EXPECT_EQ(recorder_.lines[third]["state"], "identifying");
  EXPECT_EQ(recorder_.lines[third + 1]["state"], "failed");
  EXPECT_FALSE(recorder_.lines[third + 2].contains("state"));
  const nlohmann::json& suspect = recorder_.lines.back();
  EXPECT_EQ(suspect["label"], "Bay 2");
  EXPECT_EQ(suspect["failed_by_code"], nlohmann::json({{"012", 3}}));
  EXPECT_EQ(suspect["units"], nlohmann::json::parse(R"([
    {"unit": 1, "info": "SN 1", "failure_code": 12},
    {"unit": 3, "info": "SN 2", "failure_code": 12},
    {"unit": 4, "info": null, "failure_code": 12}])"));
  EXPECT_TRUE(Tile("bad").suspect);
  EXPECT_FALSE(Tile("good").suspect);
  // The watch's own event says nothing of the slot's state: the run's end still stands.
  EXPECT_STREQ(events::StateWord(Tile("bad")), "failed");
  EXPECT_EQ(Tile("bad").yield.failedByCode, (std::map<int, int>{{12, 3}}));
  EXPECT_EQ(Tile("good").yield.ok, 1);
  EXPECT_EQ(sink_.watch().YieldOf("bad")->Failed(), 3);

  // Its entry renamed: the same socket, still suspect; one more failure says so again.
  events::SlotRenamed renamed;
  renamed.slot = "bad-2";
  renamed.from = "bad";
  renamed.state = In(events::SlotPhase::kEnded, RunResult::kFailed);
  const std::size_t before = recorder_.names.size();
  fanout_.Emit(renamed);
  EXPECT_EQ(Since(before), (std::vector<std::string>{"renamed bad-2"}));
  EXPECT_TRUE(Tile("bad-2").suspect);
  EXPECT_STREQ(events::StateWord(Tile("bad-2")), "failed");
  Run("bad-2", RunResult::kFailed, 8, "SN 5");
  EXPECT_EQ(recorder_.names.back(), "slot_suspect bad-2");
  EXPECT_EQ(recorder_.lines.back()["failed_by_code"], nlohmann::json({{"008", 1}, {"012", 3}}));
  EXPECT_EQ(recorder_.lines.back()["failed_in_a_row"], 4);
  // The yield stays with the name each run ended under.
  EXPECT_EQ(Tile("bad-2").yield.failedByCode, (std::map<int, int>{{8, 1}}));

  events::SlotDropped dropped;
  dropped.slot = "bad-2";
  fanout_.Emit(dropped);
  EXPECT_EQ(recorder_.names.back(), "slot_cleared bad-2");
  EXPECT_EQ(recorder_.lines.back()["slot_gone"], true);
}

TEST_F(YieldSinkTest, EverySlotFailsUntilAnOkAndNoSlotIsSuspect) {
  for (const char* info : {"SN 1", "SN 2", "SN 3"}) Run("bad", RunResult::kFailed, 8, info);
  EXPECT_EQ(recorder_.names.back(), "every_slot_fails");
  EXPECT_TRUE(board_.everySlotFails());
  Run("good", RunResult::kFailed, 8, "SN 4");
  // Passed over: neither a failure nor an ok.
  Run("good", RunResult::kNoDevice, 0, "");
  Run("good", RunResult::kInterrupted, 0, "");
  Run("good", RunResult::kOk, 0, "SN 5");
  EXPECT_EQ(recorder_.names.back(), "every_slot_fails_ended");
  EXPECT_FALSE(board_.everySlotFails());
  for (const std::string& name : recorder_.names) {
    EXPECT_EQ(name.rfind("slot_suspect", 0), std::string::npos) << name;
  }
  EXPECT_EQ(Tile("good").yield.ok, 1);
  EXPECT_EQ(Tile("good").yield.noAnswer, 1);
  EXPECT_EQ(Tile("good").yield.Failed(), 1);
}

}  // namespace
}  // namespace cli::yield
