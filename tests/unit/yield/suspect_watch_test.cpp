// The suspect watch from tables of runs: a socket that fails every unit among good ones, the
// station's verdict when every slot fails, what "the same time" takes in and leaves out, the
// results that say nothing of a socket, renamed and dropped slots; then the units and codes a
// suspect slot names, and each slot's yield for the shift.
#include "cli/yield/suspect_watch.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/yield/yield_texts.h"

namespace cli::yield {
namespace {

// Table rows give small whole seconds, and this turns them into the watch's Time. No test reads a
// clock, so the order and overlap of runs are fixed by the rows alone.
Time At(int seconds) {
  return Time(std::chrono::seconds(seconds));
}

// Puts a change into one short line, so that tables can state it as text and a mismatch prints
// readably.
std::string Describe(const WatchChange& change) {
  switch (change.kind) {
    case WatchChange::Kind::kSuspect:
      return "suspect " + change.slot;
    case WatchChange::Kind::kStillSuspect:
      return "still suspect " + change.slot;
    case WatchChange::Kind::kCleared:
      // The suffix keeps two endings apart: "cleared A" when an ok on A ends the suspicion,
      // "cleared A gone" when the slot itself went, by a drop or by another slot taking its name.
      return "cleared " + change.slot + (change.slotGone ? " gone" : "");
    case WatchChange::Kind::kEverySlotFails:
      // This verdict and its end are the station's, so their lines name no slot.
      return "every slot fails";
    case WatchChange::Kind::kEverySlotFailsEnded:
      return "every slot fails ended";
  }
  return "?";
}

// Keeps the order of the changes, so a test pins order and number as well as content. No changes
// give an empty list, which equals a Step's default.
std::vector<std::string> Describe(const WatchChanges& changes) {
  std::vector<std::string> lines;
  for (const WatchChange& change : changes) lines.push_back(Describe(change));
  return lines;
}

// One input to the watch with the changes it must answer with. `kind` decides what is read: a run
// uses the whole of `run`, a rename takes the old name from `run.slot` and the new one from `to`,
// a drop reads just `run.slot`.
struct Step {
  enum class Kind { kRun, kRename, kDrop } kind = Kind::kRun;
  RunEnd run;
  std::string to;  // kRename
  // In the wording of Describe. Left empty, it demands that the step changes nothing, which is
  // checked as strictly as a change.
  std::vector<std::string> changes;
};

// A run on `slot` from `start` to `end` seconds: "ok", "failed" (with `code`), "no-device",
// "interrupted".
Step Run(std::string slot, RunResult result, int code, int start, int end,
         std::vector<std::string> changes = {}) {
  Step step;
  step.run.slot = std::move(slot);
  step.run.result = result;
  step.run.failureCode = code;
  step.run.started = At(start);
  step.run.ended = At(end);
  step.changes = std::move(changes);
  return step;
}
Step Ok(std::string slot, int start, int end, std::vector<std::string> changes = {}) {
  return Run(std::move(slot), RunResult::kOk, 0, start, end, std::move(changes));
}
Step Fail(std::string slot, int code, int start, int end, std::vector<std::string> changes = {}) {
  return Run(std::move(slot), RunResult::kFailed, code, start, end, std::move(changes));
}
Step Rename(std::string from, std::string to, std::vector<std::string> changes = {}) {
  Step step;
  step.kind = Step::Kind::kRename;
  // The old name; `to` holds the new one.
  step.run.slot = std::move(from);
  step.to = std::move(to);
  step.changes = std::move(changes);
  return step;
}
Step Drop(std::string slot, std::vector<std::string> changes = {}) {
  Step step;
  step.kind = Step::Kind::kDrop;
  step.run.slot = std::move(slot);
  step.changes = std::move(changes);
  return step;
}

// A story told to a fresh watch: its steps in order, then what the watch must hold at the end.
struct Case {
  const char* name;
  // Failures in a row that bring a decision: with 3, the third failure does; with 1, the first
  // does; 0 turns the watch off.
  int suspectAfter;
  std::vector<Step> steps;
  // Compared as a list, so the order SuspectSlots() gives counts too.
  std::vector<std::string> suspectsAfter;
  // The verdict can stand beside suspect slots. In SuspectAfterOne, B's ok ends at 5; C fails from
  // 10 and brings the verdict, while D, failing from 4, is suspect because that ok ended after its
  // start.
  bool everySlotFailsAfter = false;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name instead
// of as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// Takes the watch by reference, since each step builds on the state the earlier ones left.
WatchChanges Apply(SuspectWatch& watch, const Step& step) {
  switch (step.kind) {
    case Step::Kind::kRun:
      return watch.RunEnded(step.run);
    case Step::Kind::kRename:
      return watch.Renamed(step.run.slot, step.to);
    case Step::Kind::kDrop:
      return watch.Dropped(step.run.slot);
  }
  return {};
}

class SuspectWatchCases : public ::testing::TestWithParam<Case> {};

// Checks the answer to each step, then the state the watch reports, so that the two cannot drift
// apart unnoticed. EXPECT rather than ASSERT lets the later steps run after a mismatch; the step
// number in the message counts from 0.
TEST_P(SuspectWatchCases, DecideAsTheRulesSay) {
  const Case& c = GetParam();
  SuspectWatch watch(c.suspectAfter);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    EXPECT_EQ(Describe(Apply(watch, c.steps[i])), c.steps[i].changes) << "step " << i;
  }
  EXPECT_EQ(watch.SuspectSlots(), c.suspectsAfter);
  EXPECT_EQ(watch.everySlotFails(), c.everySlotFailsAfter);
}

constexpr auto kFailed = RunResult::kFailed;
// Results that Ok() and Fail() do not build; rows with them call Run() with code 0. They neither
// add to a row of failures nor break it: A's failures from 1, 30 and 50 make three in a row
// despite the runs between them.
constexpr auto kNoDevice = RunResult::kNoDevice;
constexpr auto kInterrupted = RunResult::kInterrupted;

// The rule for the same time turns on another slot's ok ending no earlier than the row's first
// failure began. With B's ok ending at 10, A failing first from 10 is suspect at its third
// failure; failing first from 11, it brings the station's verdict. Steps apply in the order
// listed, whatever their times. The case names become part of the test names, so they must be
// unique and hold letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuspectWatchCases,
    ::testing::Values(
        // At the shift's start a socket can fail its first units before any other slot has
        // finished one: no ok anywhere yet, so the station's verdict first, ended by the first ok,
        // and the socket is suspect at its next failure.
        Case{"OneBadSocketAmongGoodOnesAtTheShiftsStart",
             3,
             {Fail("A", 8, 0, 7), Fail("A", 8, 10, 17), Fail("A", 12, 20, 27, {"every slot fails"}),
              Ok("B", 0, 48, {"every slot fails ended"}), Ok("C", 1, 49),
              Fail("A", 8, 50, 57, {"suspect A"})},
             {"A"}},
        Case{"SuspectAfterN",
             3,
             {Ok("B", 0, 5), Fail("A", 8, 1, 7), Fail("A", 8, 10, 17),
              Fail("A", 8, 20, 27, {"suspect A"}), Fail("A", 12, 30, 37, {"still suspect A"})},
             {"A"}},
        Case{"TheNextOkOnASuspectSlotClearsIt",
             3,
             {Ok("B", 0, 5), Fail("A", 8, 1, 7), Fail("A", 8, 10, 17),
              Fail("A", 8, 20, 27, {"suspect A"}), Ok("A", 30, 78, {"cleared A"}),
              Fail("A", 8, 80, 87), Fail("A", 8, 90, 97)},
             {}},
        Case{"AUnitPulledMidRunIsAFailureLikeAnyOther",
             3,
             {Ok("B", 0, 5), Fail("A", 12, 1, 7), Fail("A", 12, 10, 17),
              Fail("A", 12, 20, 27, {"suspect A"})},
             {"A"}},
        Case{"ASingleSlotSaysEverySlotFailsOnceUntilAnOk",
             3,
             {Fail("A", 9, 0, 7), Fail("A", 9, 10, 17), Fail("A", 9, 20, 27, {"every slot fails"}),
              Fail("A", 9, 30, 37), Ok("A", 40, 88, {"every slot fails ended"}),
              Fail("A", 9, 90, 97), Fail("A", 9, 100, 107),
              Fail("A", 9, 110, 117, {"every slot fails"})},
             {},
             true},
        Case{"NoOkAnywhereSaysEverySlotFailsNeverSuspect",
             3,
             {Fail("A", 9, 0, 7), Fail("B", 9, 0, 8), Fail("A", 9, 10, 17), Fail("B", 9, 10, 18),
              Fail("A", 9, 20, 27, {"every slot fails"}), Fail("B", 9, 20, 28),
              Ok("C", 0, 48, {"every slot fails ended"})},
             {}},
        Case{"AnOkThatEndedBeforeTheFirstFailureBeganIsNotTheSameTime",
             3,
             {Ok("B", 0, 10), Fail("A", 9, 11, 17), Fail("A", 9, 20, 27),
              Fail("A", 9, 30, 37, {"every slot fails"})},
             {},
             true},
        Case{"AnOkThatEndedWhileTheFirstFailureRanIsTheSameTime",
             3,
             {Ok("B", 0, 10), Fail("A", 9, 10, 17), Fail("A", 9, 20, 27),
              Fail("A", 9, 30, 37, {"suspect A"})},
             {"A"}},
        Case{"AnOkAfterTheNthFailureCountsForTheNextOne",
             3,
             {Fail("A", 9, 0, 7), Fail("A", 9, 10, 17), Fail("A", 9, 20, 27, {"every slot fails"}),
              Ok("B", 1, 49, {"every slot fails ended"}), Fail("A", 9, 50, 57, {"suspect A"})},
             {"A"}},
        Case{"NoAnswerAndInterruptedAreNeitherFailuresNorOks",
             3,
             {Ok("B", 0, 5), Fail("A", 9, 1, 7), Run("A", kNoDevice, 0, 10, 17),
              Run("A", kInterrupted, 0, 20, 21), Fail("A", 9, 30, 37),
              Run("A", kNoDevice, 0, 40, 47), Fail("A", 9, 50, 57, {"suspect A"}),
              Run("A", kNoDevice, 0, 60, 67), Run("A", kInterrupted, 0, 70, 71)},
             {"A"}},
        Case{"NoAnswerAloneNeverSuspects",
             3,
             {Ok("B", 0, 5), Run("A", kNoDevice, 0, 1, 7), Run("A", kNoDevice, 0, 10, 17),
              Run("A", kNoDevice, 0, 20, 27), Run("A", kNoDevice, 0, 30, 37)},
             {}},
        Case{"SuspectAfterZeroTurnsTheWatchOff",
             0,
             {Ok("B", 0, 5), Fail("A", 9, 1, 7), Fail("A", 9, 10, 17), Fail("A", 9, 20, 27),
              Fail("A", 9, 30, 37), Fail("C", 9, 0, 7), Ok("A", 40, 88)},
             {}},
        Case{"SuspectAfterOne",
             1,
             {Ok("B", 0, 5), Fail("A", 9, 1, 7, {"suspect A"}),
              Fail("C", 9, 10, 17, {"every slot fails"}), Fail("D", 9, 4, 18, {"suspect D"})},
             {"A", "D"},
             true},
        Case{"TwoSuspectSlotsClearEachOnItsOwnOk",
             2,
             {Ok("B", 0, 5), Fail("A", 9, 1, 7), Fail("C", 8, 1, 8),
              Fail("A", 9, 10, 17, {"suspect A"}), Fail("C", 8, 10, 18, {"suspect C"}),
              Ok("C", 20, 68, {"cleared C"})},
             {"A"}},
        Case{"ARenamedSlotTakesItsFailuresAndSuspicionAlong",
             3,
             {Ok("B", 0, 5), Fail("A", 9, 1, 7), Fail("A", 9, 10, 17), Rename("A", "A2"),
              Fail("A2", 9, 20, 27, {"suspect A2"}), Rename("A2", "A3"),
              Fail("A3", 9, 30, 37, {"still suspect A3"})},
             {"A3"}},
        Case{"ARenamedSuspectSlotIsClearedByItsOkUnderTheNewName",
             2,
             {Ok("B", 0, 5), Fail("A", 9, 1, 7), Fail("A", 9, 10, 17, {"suspect A"}),
              Rename("A", "A2"), Ok("A2", 20, 68, {"cleared A2"})},
             {}},
        Case{"ASlotRenamedOverASuspectOneEndsThatOne",
             2,
             {Ok("B", 0, 5), Fail("C", 9, 1, 7), Fail("C", 9, 10, 17, {"suspect C"}),
              Rename("A", "C", {"cleared C gone"}), Fail("C", 9, 20, 27)},
             {}},
        Case{"ADroppedSuspectSlotIsClearedAsGone",
             2,
             {Ok("B", 0, 5), Fail("A", 9, 1, 7), Fail("A", 9, 10, 17, {"suspect A"}),
              Drop("A", {"cleared A gone"}), Drop("A"), Drop("never-seen")},
             {}},
        Case{"ADroppedSlotsOkIsStillAnotherSlots",
             3,
             {Fail("A", 9, 1, 7), Ok("B", 0, 8), Drop("B"), Fail("A", 9, 10, 17),
              Fail("A", 9, 20, 27, {"suspect A"})},
             {"A"}},
        Case{"ASlotsOwnOkBeforeItsFailuresIsNoOtherSlots",
             3,
             {Ok("A", 0, 48), Fail("A", 9, 50, 57), Fail("A", 9, 60, 67),
              Fail("A", 9, 70, 77, {"every slot fails"})},
             {},
             true}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Unit `unit`'s run on `slot`, from unit x 10 s for 7 s.
RunEnd UnitEnd(const char* slot, RunResult result, int code, int unit, const char* serial = "") {
  RunEnd end;
  end.slot = slot;
  end.result = result;
  end.failureCode = code;
  end.unit = unit;
  // Empty when the unit's serial is not known; UnitName() then falls back on the unit's number.
  end.serial = serial;
  end.started = At(unit * 10);
  end.ended = At(unit * 10 + 7);
  return end;
}

TEST(SuspectWatch, NamesTheUnitsAndCodesThatFailedThereSinceItsLastOk) {
  SuspectWatch watch(3);
  const auto run = [&](RunResult result, int code, int unit, const char* serial) {
    return watch.RunEnded(UnitEnd("A", result, code, unit, serial));
  };
  // This failure is ended by the ok of unit 2, so neither unit 1 nor code 9 may appear below.
  run(RunResult::kFailed, 9, 1, "SN 1");
  run(RunResult::kOk, 0, 2, "SN 2");                   // the units before an ok are no longer named
  // B's ok ends at 37, after A's row begins at 30. A's own ok does not count as another slot's, so
  // without this run the third failure would bring the station's verdict and A would not be
  // suspect.
  watch.RunEnded(UnitEnd("B", RunResult::kOk, 0, 3));  // while unit 3 fails on A
  run(RunResult::kFailed, 8, 3, "SN 3");
  run(RunResult::kNoDevice, 0, 4, "");
  run(RunResult::kFailed, 12, 5, "");
  run(RunResult::kFailed, 8, 6, "SN 6");

  // The pointer is read again after the hundred further runs below, so the slot's entry must stay
  // in place while runs are added to it.
  const SlotWatch* slot = watch.Find("A");
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(slot->suspect);
  // Units 3, 5 and 6; unit 4 gave no answer and is left out. Code 8 comes from units 3 and 6, code
  // 12 from unit 5.
  EXPECT_EQ(slot->failedInARow, 3);
  EXPECT_EQ(slot->codesInARow, (std::map<int, int>{{8, 2}, {12, 1}}));
  EXPECT_EQ(slot->failedUnits,
            (std::vector<FailedUnit>{{3, "SN 3", 8}, {5, "", 12}, {6, "SN 6", 8}}));
  EXPECT_EQ(UnitName(slot->failedUnits[0], Language::kEnglish), "SN 3");
  EXPECT_EQ(UnitName(slot->failedUnits[1], Language::kEnglish), "unit 5");
  EXPECT_EQ(UnitName(slot->failedUnits[1], Language::kJapanese), "ユニット 5");
  // Compares the characters; EXPECT_EQ on C strings would compare pointers.
  EXPECT_STREQ(Say(YieldText::kCheckSocket, Language::kEnglish),
               "check the socket; retest these units on another slot");

  // A socket that fails all shift long names its latest units, and counts them all.
  for (int unit = 7; unit < 7 + 100; ++unit) run(RunResult::kFailed, 8, unit, "");
  EXPECT_EQ(slot->failedInARow, 103);
  EXPECT_EQ(slot->failedUnits.size(), kUnitsNamed);
  // The list keeps the latest units up to 106, so its first is 106 - kUnitsNamed + 1. A limit of
  // 20, for example, would make that 87.
  EXPECT_EQ(slot->failedUnits.front().unit, 107 - static_cast<int>(kUnitsNamed));
  EXPECT_EQ(slot->failedUnits.back().unit, 106);
  // Two from before the loop and its hundred; the single code 12 makes up the 103.
  EXPECT_EQ(slot->codesInARow.at(8), 102);
}

TEST(SuspectWatch, KeepsEachSlotsYieldByNameForTheShift) {
  SuspectWatch watch(3);
  const auto run = [&](const char* slot, RunResult result, int code) {
    // Unit 0 throughout puts all these runs at 0 to 7 s: the yield counts results and does not
    // depend on times.
    watch.RunEnded(UnitEnd(slot, result, code, 0));
  };
  run("A", RunResult::kOk, 0);
  run("A", RunResult::kFailed, 9);
  run("A", RunResult::kFailed, 12);
  run("A", RunResult::kFailed, 9);
  run("A", RunResult::kNoDevice, 0);
  run("A", RunResult::kInterrupted, 0);
  run("B", RunResult::kOk, 0);
  // A renamed slot's past units stay under the name they ended under (as in the store); a
  // dropped one's stay too.
  watch.Renamed("A", "A2");
  run("A2", RunResult::kOk, 0);
  // A failure without a code is counted under key 0, so it still lowers the yield.
  run("A2", RunResult::kFailed, 0);
  watch.Dropped("B");

  // Each entry holds the oks, the failures by code, then the runs without an answer and the
  // interrupted ones. A2 starts from nothing, and B stays although it was dropped.
  const std::map<std::string, SlotYield> expected = {
      {"A", {1, {{9, 2}, {12, 1}}, 1, 1}},
      {"A2", {1, {{0, 1}}, 0, 0}},
      {"B", {1, {}, 0, 0}},
  };
  EXPECT_EQ(watch.Yields(), expected);
  EXPECT_EQ(watch.YieldOf("A")->Failed(), 3);
  // One ok among four verdicts, 1 / (1 + 3). The run without an answer and the interrupted one
  // stay out; counting them would give 1 / 6.
  EXPECT_DOUBLE_EQ(*watch.YieldOf("A")->Ratio(), 0.25);
  EXPECT_DOUBLE_EQ(*watch.YieldOf("B")->Ratio(), 1.0);
  // A name no run ended under gives null, which callers must check before reading a yield.
  EXPECT_EQ(watch.YieldOf("nowhere"), nullptr);
  EXPECT_EQ(SlotYield{}.Ratio(), std::nullopt);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((SlotYield{{0, {}, 3, 2}}.Ratio()), std::nullopt);  // no verdict on any unit yet
}

}  // namespace
}  // namespace cli::yield
