// A slot's rules as sequences of what its source sees, each step checked for the change it makes,
// the state it leaves and the probe then due.
#include "cli/station/slot.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cli::station {
namespace {

enum class Do {
  kPlug,        // an entry that is a serial port appears
  kPlugOther,   // an entry that is no serial port appears
  kPull,        // the entry goes
  kSilent,      // a probe, started now, gets no answer
  kAnswers,     // a probe gets a reply that does not identify the unit
  kIdentifies,  // a probe identifies the unit
  kUnknown,     // a probe cannot open or lock the port (another program holds it)
  kRunEnds,     // the worker has ended
  kNothing,     // time passes
};

enum class Due { kNone, kIdentify, kPresence };

struct Step {
  int ms;  // since the slot was made
  Do what;
  SlotChange change;
  SlotState state;
  Due due;  // right after the step
};

struct Case {
  const char* name;
  Source source;
  std::vector<Step> steps;
};

std::string Name(Due due) {
  return due == Due::kNone ? "none" : due == Due::kIdentify ? "identify" : "presence";
}

Due DueOf(const Slot& slot, Time now) {
  const std::optional<ProbeKind> kind = slot.ProbeDue(now);
  if (!kind) return Due::kNone;
  return *kind == ProbeKind::kIdentify ? Due::kIdentify : Due::kPresence;
}

class SlotRules : public ::testing::TestWithParam<Case> {};

TEST_P(SlotRules, FollowTheUnit) {
  const Case& c = GetParam();
  const Time zero{};
  Slot slot(c.source, zero);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const Time now = zero + std::chrono::milliseconds(step.ms);
    SlotChange change = SlotChange::kNone;
    const auto probe = [&](const ProbeAnswer& answer) {
      ASSERT_NE(DueOf(slot, now), Due::kNone) << "step " << i << ": no probe was due";
      slot.ProbeStarted(now);
      change = slot.ProbeEnded(answer, now);
    };
    switch (step.what) {
      case Do::kPlug:
        change = slot.EntryAdded(true, now);
        break;
      case Do::kPlugOther:
        change = slot.EntryAdded(false, now);
        break;
      case Do::kPull:
        change = slot.EntryRemoved(now);
        break;
      case Do::kSilent:
        probe(ProbeAnswer{false, false});
        break;
      case Do::kAnswers:
        probe(ProbeAnswer{true, false});
        break;
      case Do::kIdentifies:
        probe(ProbeAnswer{true, true});
        break;
      case Do::kUnknown:
        probe(CouldNotOpen(EBUSY));
        break;
      case Do::kRunEnds:
        slot.RunEnded(now);
        break;
      case Do::kNothing:
        break;
    }
    EXPECT_EQ(change, step.change) << "step " << i;
    EXPECT_EQ(slot.state(), step.state) << "step " << i;
    EXPECT_EQ(Name(DueOf(slot, now)), Name(step.due)) << "step " << i;
  }
}

using enum Do;
using enum SlotChange;
using enum SlotState;

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotRules,
    ::testing::Values(
        // Plugged in: looked at at once, then once a second until it answers; written once.
        Case{"FolderUnitWrittenOnceUntilRemoved",
             Source::kFolder,
             {{0, kNothing, kNone, kEmpty, Due::kNone},
              {100, kPlug, kPlugged, kWaiting, Due::kIdentify},
              {100, kSilent, kNone, kWaiting, Due::kNone},
              {1099, kNothing, kNone, kWaiting, Due::kNone},
              {1100, kAnswers, kNone, kWaiting, Due::kNone},
              {2100, kIdentifies, kArrived, kRunning, Due::kNone},
              {9000, kRunEnds, kNone, kRemoveUnit, Due::kNone},
              {60000, kNothing, kNone, kRemoveUnit, Due::kNone},
              {60001, kPull, kRemoved, kEmpty, Due::kNone},
              {60002, kPlug, kPlugged, kWaiting, Due::kIdentify},
              {60002, kIdentifies, kArrived, kRunning, Due::kNone}}},
        Case{"FolderUnitPulledDuringItsRun",
             Source::kFolder,
             {{0, kPlug, kPlugged, kWaiting, Due::kIdentify},
              {0, kIdentifies, kArrived, kRunning, Due::kNone},
              {500, kPull, kPulled, kRunning, Due::kNone},
              {600, kRunEnds, kNone, kEmpty, Due::kNone}}},
        // Back in its socket before the pulled run has ended: a new unit, looked for at once.
        Case{"FolderUnitPulledAndPluggedAgainWhileItsRunEnds",
             Source::kFolder,
             {{0, kPlug, kPlugged, kWaiting, Due::kIdentify},
              {0, kIdentifies, kArrived, kRunning, Due::kNone},
              {500, kPull, kPulled, kRunning, Due::kNone},
              {550, kPlug, kPlugged, kRunning, Due::kNone},
              {560, kPull, kRemoved, kRunning, Due::kNone},
              {570, kPlug, kPlugged, kRunning, Due::kNone},
              {600, kRunEnds, kNone, kWaiting, Due::kIdentify}}},
        Case{"FolderEntryThatIsNoPortIsNeverProbed",
             Source::kFolder,
             {{0, kPlugOther, kPlugged, kNotAPort, Due::kNone},
              {5000, kNothing, kNone, kNotAPort, Due::kNone},
              {5001, kPull, kRemoved, kEmpty, Due::kNone}}},
        Case{"FolderEntryRemovedBeforeItsUnitAnswered",
             Source::kFolder,
             {{0, kPlug, kPlugged, kWaiting, Due::kIdentify},
              {0, kSilent, kNone, kWaiting, Due::kNone},
              {400, kPull, kRemoved, kEmpty, Due::kNone},
              {5000, kNothing, kNone, kEmpty, Due::kNone}}},
        // A fixed port: gone after 3 s without an answer, counted from the last answer.
        Case{"FixedPortReArmsAfterThreeSilentSeconds",
             Source::kFixedPort,
             {{0, kSilent, kNone, kWaiting, Due::kNone},
              {1000, kIdentifies, kArrived, kRunning, Due::kNone},
              {10000, kRunEnds, kNone, kRemoveUnit, Due::kNone},
              {11000, kAnswers, kNone, kRemoveUnit, Due::kNone},
              {12000, kAnswers, kNone, kRemoveUnit, Due::kNone},
              {13000, kSilent, kNone, kRemoveUnit, Due::kNone},
              {14000, kSilent, kNone, kRemoveUnit, Due::kNone},
              {14999, kNothing, kNone, kRemoveUnit, Due::kNone},
              {15000, kSilent, kRemoved, kWaiting, Due::kNone},
              {16000, kIdentifies, kArrived, kRunning, Due::kNone}}},
        // A unit that stays on is never written again, however long it stays.
        Case{"FixedPortUnitThatStaysIsNotWrittenAgain",
             Source::kFixedPort,
             {{0, kIdentifies, kArrived, kRunning, Due::kNone},
              {5000, kRunEnds, kNone, kRemoveUnit, Due::kNone},
              {6000, kIdentifies, kNone, kRemoveUnit, Due::kNone},
              {7000, kAnswers, kNone, kRemoveUnit, Due::kNone},
              {9500, kSilent, kNone, kRemoveUnit, Due::kNone},
              {10500, kAnswers, kNone, kRemoveUnit, Due::kNone},
              {13000, kSilent, kNone, kRemoveUnit, Due::kNone},
              {14000, kAnswers, kNone, kRemoveUnit, Due::kNone}}},
        // Silence right after the run counts from the run's end.
        Case{"FixedPortUnitSwitchedOffAtOnce",
             Source::kFixedPort,
             {{0, kIdentifies, kArrived, kRunning, Due::kNone},
              {5000, kRunEnds, kNone, kRemoveUnit, Due::kNone},
              {6000, kSilent, kNone, kRemoveUnit, Due::kNone},
              {7000, kSilent, kNone, kRemoveUnit, Due::kNone},
              {8000, kSilent, kRemoved, kWaiting, Due::kNone}}},
        // Another program holds the port for 3 s after the run: nothing is heard, and that is no
        // silence; the unit still there is not written again.
        Case{"FixedPortHeldByAnotherProgramIsNotSilence",
             Source::kFixedPort,
             {{0, kIdentifies, kArrived, kRunning, Due::kNone},
              {5000, kRunEnds, kNone, kRemoveUnit, Due::kNone},
              {6000, kUnknown, kNone, kRemoveUnit, Due::kNone},
              {7000, kUnknown, kNone, kRemoveUnit, Due::kNone},
              {8000, kUnknown, kNone, kRemoveUnit, Due::kNone},
              {9000, kUnknown, kNone, kRemoveUnit, Due::kNone},
              {10000, kAnswers, kNone, kRemoveUnit, Due::kNone},
              {11000, kIdentifies, kNone, kRemoveUnit, Due::kNone}}},
        // Silence on both sides of a probe that could not listen: 3 s counted after it.
        Case{"FixedPortSilenceCountsAgainAfterAnUnknownProbe",
             Source::kFixedPort,
             {{0, kIdentifies, kArrived, kRunning, Due::kNone},
              {5000, kRunEnds, kNone, kRemoveUnit, Due::kNone},
              {6000, kSilent, kNone, kRemoveUnit, Due::kNone},
              {7000, kUnknown, kNone, kRemoveUnit, Due::kNone},
              {8000, kSilent, kNone, kRemoveUnit, Due::kNone},
              {9000, kSilent, kNone, kRemoveUnit, Due::kNone},
              {10000, kSilent, kRemoved, kWaiting, Due::kNone},
              {11000, kIdentifies, kArrived, kRunning, Due::kNone}}},
        // A port that cannot be opened holds no unit that could arrive; it is tried once a second.
        Case{"PortThatCannotBeOpenedIsTriedAgain",
             Source::kFixedPort,
             {{0, kUnknown, kNone, kWaiting, Due::kNone},
              {999, kNothing, kNone, kWaiting, Due::kNone},
              {1000, kUnknown, kNone, kWaiting, Due::kNone},
              {2000, kIdentifies, kArrived, kRunning, Due::kNone}}},
        Case{"FolderPortThatCannotBeOpenedIsTriedAgain",
             Source::kFolder,
             {{0, kPlug, kPlugged, kWaiting, Due::kIdentify},
              {0, kUnknown, kNone, kWaiting, Due::kNone},
              {1000, kUnknown, kNone, kWaiting, Due::kNone},
              {2000, kIdentifies, kArrived, kRunning, Due::kNone},
              {9000, kRunEnds, kNone, kRemoveUnit, Due::kNone},
              {60000, kPull, kRemoved, kEmpty, Due::kNone}}},
        // Folder events do not apply to a fixed port.
        Case{"FixedPortIgnoresEntries",
             Source::kFixedPort,
             {{0, kPull, kNone, kWaiting, Due::kIdentify},
              {0, kPlug, kNone, kWaiting, Due::kIdentify}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The slot tells why its last probe heard nothing, for the row; an opened port clears it.
TEST(SlotProbes, KeepTheLastOpenError) {
  const Time zero{};
  Slot slot(Source::kFixedPort, zero);
  slot.ProbeStarted(zero);
  slot.ProbeEnded(CouldNotOpen(EACCES), zero);
  EXPECT_EQ(slot.portError(), EACCES);
  slot.ProbeStarted(zero + kProbeInterval);
  slot.ProbeEnded(ProbeAnswer{}, zero + kProbeInterval);
  EXPECT_EQ(slot.portError(), 0);
  EXPECT_TRUE(CouldNotOpen(0).unknown()) << "a failed open without its errno is still unknown";
}

// A probe that outlasts the interval is not followed by another at once... and never two at once.
TEST(SlotProbes, AtMostOneAtATimeAndOneASecond) {
  const Time zero{};
  Slot slot(Source::kFixedPort, zero);
  ASSERT_TRUE(slot.ProbeDue(zero));
  slot.ProbeStarted(zero);
  EXPECT_FALSE(slot.ProbeDue(zero + std::chrono::seconds(5))) << "one is under way";
  EXPECT_FALSE(slot.NextProbe());
  slot.ProbeEnded(ProbeAnswer{}, zero + std::chrono::milliseconds(1500));
  EXPECT_TRUE(slot.ProbeDue(zero + std::chrono::milliseconds(1500)));
  slot.ProbeStarted(zero + std::chrono::milliseconds(1500));
  slot.ProbeEnded(ProbeAnswer{}, zero + std::chrono::milliseconds(1600));
  EXPECT_EQ(*slot.NextProbe(), zero + std::chrono::milliseconds(2500));
  slot.ProbeStarted(zero + std::chrono::milliseconds(2500));
  slot.ProbeCancelled();
  EXPECT_TRUE(slot.NextProbe());
}

}  // namespace
}  // namespace cli::station
