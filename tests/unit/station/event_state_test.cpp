// The state every event of a slot carries, as sequences of what the station sees: the slot's
// rules (entries, probes, runs) and its own facts (a port it cannot use, a second name, how far
// the run has got and how the last one ended), each step checked for the state an event made
// right after it would carry. Whatever shows the slots (the screen, the page, /state, /metrics)
// shows this state as it is, so the cases are the ones a replay of the events could get wrong.
#include "cli/station/event_state.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/run_activity.h"

namespace cli::station::carried_state {
namespace {

enum class Do {
  kPlug,         // an entry that is a serial port appears
  kPlugOther,    // an entry that is no serial port appears
  kPull,         // the entry goes
  kIdentifies,   // a probe identifies the unit: its run starts
  kSilent,       // a probe, started now, gets no answer
  kNoPort,       // a probe cannot open the port
  kWriting,      // the run sends its download-mode command
  kFails,        // the run ends failed
  kOk,           // the run ends ok
  kUnavailable,  // the port cannot be used (permission, another station, nothing records)
  kAvailable,    // it can again
  kAlias,        // the entry is a second name of another slot's unit
};

struct Step {
  int ms;  // since the slot was made
  Do what;
  const char* state;  // the state after it, as Describe writes it
};

struct Case {
  const char* name;
  Source source;
  std::vector<Step> steps;
};

std::string Describe(const events::SlotState& state) {
  switch (state.phase) {
    case events::SlotPhase::kEmpty:
      return "empty";
    case events::SlotPhase::kNotAPort:
      return "not-a-port";
    case events::SlotPhase::kWaiting:
      return "waiting";
    case events::SlotPhase::kUnavailable:
      return "unavailable";
    case events::SlotPhase::kAlias:
      return "alias";
    case events::SlotPhase::kRunning:
      return std::string(state.writing ? "writing" : "identifying") +
             (state.pulled ? " pulled" : "");
    case events::SlotPhase::kEnded:
      return state.result == RunResult::kOk ? "ended ok" : "ended failed";
  }
  return "?";
}

class EventState : public ::testing::TestWithParam<Case> {};

TEST_P(EventState, IsWhatTheStationDoesWithTheSlot) {
  const Case& c = GetParam();
  const Time zero{};
  Slot slot(c.source, zero);
  SlotFacts facts;
  EXPECT_EQ(Describe(station::EventState(slot, facts)),
            c.source == Source::kFolder ? "empty" : "waiting")
      << "a new slot";
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const Time now = zero + std::chrono::milliseconds(step.ms);
    const auto probe = [&](const ProbeAnswer& answer) {
      slot.ProbeStarted(now);
      slot.ProbeEnded(answer, now);
    };
    const auto end = [&](RunResult result) {
      slot.RunEnded(now);
      facts.lastResult = result;
    };
    switch (step.what) {
      case Do::kPlug:
        facts.alias = false;
        slot.EntryAdded(true, now);
        break;
      case Do::kPlugOther:
        facts.alias = false;
        slot.EntryAdded(false, now);
        break;
      case Do::kPull:
        facts.alias = false;
        slot.EntryRemoved(now);
        break;
      case Do::kIdentifies:
        facts.step = -1;
        probe(ProbeAnswer{true, true});
        break;
      case Do::kSilent:
        probe(ProbeAnswer{false, false});
        break;
      case Do::kNoPort:
        probe(CouldNotOpen(EACCES));
        break;
      case Do::kWriting:
        facts.step = ACTIVITY_DOWNLOAD_MODE;
        break;
      case Do::kFails:
        end(RunResult::kFailed);
        break;
      case Do::kOk:
        end(RunResult::kOk);
        break;
      case Do::kUnavailable:
        facts.unavailable = true;
        break;
      case Do::kAvailable:
        facts.unavailable = false;
        break;
      case Do::kAlias:
        facts.alias = true;
        break;
    }
    EXPECT_EQ(Describe(station::EventState(slot, facts)), step.state)
        << "step " << i << " at " << step.ms << " ms";
  }
}

using enum Do;

INSTANTIATE_TEST_SUITE_P(
    Cases, EventState,
    ::testing::Values(
        Case{"AUnitWrittenAndTakenOut",
             Source::kFolder,
             {{0, kPlug, "waiting"},
              {0, kIdentifies, "identifying"},
              {100, kWriting, "writing"},
              {900, kFails, "ended failed"},
              {1000, kPull, "empty"},
              {1100, kPlug, "waiting"},
              // A new unit's run starts identifying, whatever the last one reached.
              {1100, kIdentifies, "identifying"}}},
        // The pulled unit's run still ends; then the slot is empty, not a result to take out.
        Case{"AUnitPulledDuringItsRun",
             Source::kFolder,
             {{0, kPlug, "waiting"},
              {0, kIdentifies, "identifying"},
              {100, kWriting, "writing"},
              {200, kPull, "writing pulled"},
              {300, kFails, "empty"}}},
        // Plugged again while the pulled unit's run ends: that run goes on; then the new entry
        // is what it is.
        Case{"PluggedAgainWhileThePulledRunEnds",
             Source::kFolder,
             {{0, kPlug, "waiting"},
              {0, kIdentifies, "identifying"},
              {200, kPull, "identifying pulled"},
              {250, kPlug, "identifying pulled"},
              {300, kFails, "waiting"}}},
        Case{"MadeAPlainFileWhileThePulledRunEnds",
             Source::kFolder,
             {{0, kPlug, "waiting"},
              {0, kIdentifies, "identifying"},
              {200, kPull, "identifying pulled"},
              {250, kPlugOther, "identifying pulled"},
              {300, kOk, "not-a-port"}}},
        // A port it could not use, then could: waiting while the entry is there, empty once it
        // has gone (the reason is kept for the tile, the state is not).
        Case{"AvailableAgainWithItsEntryThere",
             Source::kFolder,
             {{0, kPlug, "waiting"},
              {0, kNoPort, "waiting"},
              {0, kUnavailable, "unavailable"},
              {1000, kAvailable, "waiting"}}},
        Case{"AvailableAgainWithItsEntryGone",
             Source::kFolder,
             {{0, kPlug, "waiting"},
              {0, kUnavailable, "unavailable"},
              {500, kPull, "empty"},
              {1000, kAvailable, "empty"}}},
        // After its run a fixed port is probed for the unit's going: a probe it could not make
        // says so, and once it can, the result is still to be taken out (never "waiting").
        Case{"FixedPortUnavailableWhileItsUnitHasToGo",
             Source::kFixedPort,
             {{0, kIdentifies, "identifying"},
              {100, kWriting, "writing"},
              {5000, kOk, "ended ok"},
              {6000, kNoPort, "ended ok"},
              {6000, kUnavailable, "unavailable"},
              {7000, kAvailable, "ended ok"},
              {7000, kSilent, "ended ok"},
              {8000, kSilent, "ended ok"},
              {9000, kSilent, "waiting"}}},
        // A second name: shown as such, empty once it has gone.
        Case{"ASecondNameAndItsRemoval",
             Source::kFolder,
             {{0, kAlias, "alias"}, {500, kPull, "empty"}, {600, kPlug, "waiting"}}},
        // An entry pointed at another slot's unit during its run: that run ends first.
        Case{"MadeASecondNameDuringItsRun",
             Source::kFolder,
             {{0, kPlug, "waiting"},
              {0, kIdentifies, "identifying"},
              {200, kPull, "identifying pulled"},
              {200, kAlias, "identifying pulled"},
              {300, kFails, "alias"}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace cli::station::carried_state
