// The folder's slots as a table of names and devices: sequences of entries added, removed and
// renamed, each checked for the actions it asks of the station; then the same table driving the
// slots' own rules, as the station does, so that replaced and renamed links are followed through
// to what gets written.
#include "cli/station/slot_table.h"

#include <sys/sysmacros.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/station/slot.h"

namespace cli::station {
namespace {

const EntryTarget kPort3 = EntryTarget::SerialPort(makedev(136, 3));
const EntryTarget kPort4 = EntryTarget::SerialPort(makedev(136, 4));
const EntryTarget kFile = EntryTarget::NotASerialPort();
const EntryTarget kDangling = EntryTarget::CannotStat();

std::string Describe(const EntryTarget& target) {
  switch (target.kind) {
    case EntryTarget::Kind::kSerialPort:
      return std::to_string(major(target.device)) + ":" + std::to_string(minor(target.device));
    case EntryTarget::Kind::kNotASerialPort:
      return "not-a-port";
    case EntryTarget::Kind::kCannotStat:
      return "cannot-stat";
  }
  return "?";
}

std::string Describe(const SlotAction& action) {
  switch (action.kind) {
    case SlotAction::Kind::kNewSlot:
      return "new " + action.name;
    case SlotAction::Kind::kPlugged:
      return "plugged " + action.name + " " + Describe(action.target);
    case SlotAction::Kind::kAlias:
      return "alias " + action.name + " of " + action.other;
    case SlotAction::Kind::kUnplugged:
      return "unplugged " + action.name;
    case SlotAction::Kind::kMoved:
      return "moved " + action.other + " -> " + action.name + (action.replaces ? " over" : "");
    case SlotAction::Kind::kDropped:
      return "dropped " + action.name;
  }
  return "?";
}

std::vector<std::string> Describe(const SlotActions& actions) {
  std::vector<std::string> lines;
  for (const SlotAction& action : actions) lines.push_back(Describe(action));
  return lines;
}

struct Step {
  enum class Event { kAdd, kRemove, kRename } event;
  std::string name;
  std::string to;  // kRename
  EntryTarget target;
  std::vector<std::string> actions;
};

Step Add(std::string name, EntryTarget target, std::vector<std::string> actions) {
  return {Step::Event::kAdd, std::move(name), {}, target, std::move(actions)};
}
Step Remove(std::string name, std::vector<std::string> actions) {
  return {Step::Event::kRemove, std::move(name), {}, {}, std::move(actions)};
}
Step Rename(std::string from, std::string to, EntryTarget target,
            std::vector<std::string> actions) {
  return {Step::Event::kRename, std::move(from), std::move(to), target, std::move(actions)};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> slotsAfter;
};

SlotActions Apply(SlotTable& table, const Step& step) {
  switch (step.event) {
    case Step::Event::kAdd:
      return table.Added(step.name, step.target);
    case Step::Event::kRemove:
      return table.Removed(step.name);
    case Step::Event::kRename:
      return table.Renamed(step.name, step.to, step.target);
  }
  return {};
}

class SlotTableCases : public ::testing::TestWithParam<Case> {};

TEST_P(SlotTableCases, AnswerWhatTheStationDoes) {
  SlotTable table;
  const Case& c = GetParam();
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    EXPECT_EQ(Describe(Apply(table, c.steps[i])), c.steps[i].actions) << "step " << i;
  }
  EXPECT_EQ(table.Names(), c.slotsAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotTableCases,
    ::testing::Values(
        Case{"SecondNameOfAUnitIsAnAliasNeverAUnit",
             {Add("a", kPort3, {"new a", "plugged a 136:3"}),
              Add("b", kPort3, {"new b", "alias b of a"}),
              Add("c", kPort4, {"new c", "plugged c 136:4"}),
              Add("d", kFile, {"new d", "plugged d not-a-port"}),
              Add("e", kDangling, {"new e", "plugged e cannot-stat"})},
             {"a", "b", "c", "d", "e"}},
        Case{"RenamedEntryKeepsItsUnit",
             {Add("a", kPort3, {"new a", "plugged a 136:3"}),
              Rename("a", "b", kPort3, {"moved a -> b"}), Remove("b", {"unplugged b"}),
              Remove("b", {}), Remove("never-seen", {})},
             {"b"}},
        // `ln -sf` makes a temporary name, then renames it over the link.
        Case{"LinkReplacedByRenameToAnotherPortIsANewUnitAndNoPhantom",
             {Add("link", kPort3, {"new link", "plugged link 136:3"}),
              Add("CuAbC1", kPort4, {"new CuAbC1", "plugged CuAbC1 136:4"}),
              Rename("CuAbC1", "link", kPort4, {"unplugged link", "moved CuAbC1 -> link over"})},
             {"link"}},
        Case{"LinkReplacedByRenameToTheSamePortIsTheSameUnit",
             {Add("link", kPort3, {"new link", "plugged link 136:3"}),
              Add("CuAbC1", kPort3, {"new CuAbC1", "alias CuAbC1 of link"}),
              Rename("CuAbC1", "link", kPort3, {"dropped CuAbC1"})},
             {"link"}},
        // udev writes a link again on a change event of its device.
        Case{"EntryMadeAgainOverItself",
             {Add("a", kPort3, {"new a", "plugged a 136:3"}), Add("a", kPort3, {}),
              Add("a", kPort4, {"unplugged a", "plugged a 136:4"}),
              Add("a", kFile, {"unplugged a", "plugged a not-a-port"}),
              Add("a", kPort4, {"unplugged a", "plugged a 136:4"})},
             {"a"}},
        Case{"RenamedOverAnotherUnitsEntry",
             {Add("a", kPort3, {"new a", "plugged a 136:3"}),
              Add("b", kPort4, {"new b", "plugged b 136:4"}),
              Rename("a", "b", kPort3, {"unplugged b", "moved a -> b over"})},
             {"b"}},
        // The unit is still there under its second name: it carries on there, not as a new one.
        Case{
            "HolderRemovedWhileASecondNameRemains",
            {Add("a", kPort3, {"new a", "plugged a 136:3"}),
             Add("b", kPort3, {"new b", "alias b of a"}),
             Add("c", kPort3, {"new c", "alias c of a"}),
             Remove("a", {"moved a -> b over", "alias c of b"}), Remove("b", {"moved b -> c over"}),
             Remove("c", {"unplugged c"}), Add("c", kPort3, {"plugged c 136:3"})},
            {"c"}},
        Case{"AliasesFollowTheirHolderRenamed",
             {Add("a", kPort3, {"new a", "plugged a 136:3"}),
              Add("b", kPort3, {"new b", "alias b of a"}),
              Rename("a", "c", kPort3, {"moved a -> c", "alias b of c"}),
              Remove("b", {"unplugged b"})},
             {"b", "c"}},
        Case{"HolderRenamedOverItsOwnSecondName",
             {Add("a", kPort3, {"new a", "plugged a 136:3"}),
              Add("b", kPort3, {"new b", "alias b of a"}),
              Rename("a", "b", kPort3, {"unplugged b", "moved a -> b over"})},
             {"b"}},
        Case{"SecondNameRenamedOverAnotherUnitsEntry",
             {Add("a", kPort3, {"new a", "plugged a 136:3"}),
              Add("b", kPort3, {"new b", "alias b of a"}),
              Add("c", kPort4, {"new c", "plugged c 136:4"}),
              Rename("b", "c", kPort3, {"unplugged c", "dropped b", "alias c of a"})},
             {"a", "c"}},
        // A name that once held a unit is a socket of its own: it stays, empty.
        Case{"NameThatHeldAUnitStaysWhenItLeavesAsASecondName",
             {Add("a", kPort3, {"new a", "plugged a 136:3"}), Remove("a", {"unplugged a"}),
              Add("b", kPort3, {"new b", "plugged b 136:3"}), Add("a", kPort3, {"alias a of b"}),
              Rename("a", "z", kPort3, {"unplugged a", "new z", "alias z of b"})},
             {"a", "b", "z"}},
        Case{"EntryThatIsNoPortRenamedAway",
             {Add("tmp", kFile, {"new tmp", "plugged tmp not-a-port"}),
              Rename("tmp", "x", kFile, {"dropped tmp", "new x", "plugged x not-a-port"})},
             {"x"}},
        // The watch saw no entry `x` (made and renamed before the folder was listed).
        Case{"RenameOfAnUnknownNameIsAnArrival",
             {Rename("x", "y", kPort3, {"new y", "plugged y 136:3"}), Rename("x", "y", kPort3, {})},
             {"y"}},
        // Pointed elsewhere between its making and the rename.
        Case{"RenamedHolderThatNowLeadsElsewhere",
             {Add("a", kPort3, {"new a", "plugged a 136:3"}),
              Rename("a", "b", kPort4, {"moved a -> b", "unplugged b", "plugged b 136:4"})},
             {"b"}}),
    [](const auto& test) { return std::string(test.param.name); });

// `ln -sf` 2,000 times over one link, to two ports in turn and to the same port: one slot all
// along, a new unit for every change of port and none for the same port.
TEST(SlotTableChurn, ReplacedLinksLeaveOneSlot) {
  SlotTable table;
  table.Added("link", kPort3);
  int newUnits = 0;
  int sameUnit = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string temporary = "Cu" + std::to_string(i);
    const EntryTarget target = (i % 4 == 0) ? kPort4 : (i % 4 == 1) ? kPort4 : kPort3;
    const bool changes = !(table.Find("link")->target == target);
    SlotActions made = table.Added(temporary, target);
    const SlotActions renamed = table.Renamed(temporary, "link", target);
    made.insert(made.end(), renamed.begin(), renamed.end());
    if (changes) {
      ++newUnits;
      ASSERT_EQ(Describe(made),
                (std::vector<std::string>{
                    "new " + temporary, "plugged " + temporary + " " + Describe(target),
                    "unplugged link", "moved " + temporary + " -> link over"}))
          << i;
    } else {
      ++sameUnit;
      ASSERT_EQ(Describe(made),
                (std::vector<std::string>{"new " + temporary, "alias " + temporary + " of link",
                                          "dropped " + temporary}))
          << i;
    }
    ASSERT_EQ(table.size(), 1u) << i;
    ASSERT_EQ(table.HolderOf(target.device), "link") << i;
  }
  EXPECT_EQ(newUnits, 1000);
  EXPECT_EQ(sameUnit, 1000);
  const dev_t left = table.Find("link")->target == kPort3 ? kPort4.device : kPort3.device;
  EXPECT_FALSE(table.HolderOf(left)) << "the port the link left holds no unit";
}

// What the station finds when it looks decides, not the order of the events: each case is a
// series of looks, each giving the changed names as they were then (nullopt: gone).
struct LookCase {
  const char* name;
  std::vector<std::vector<SlotTable::Sighting>> looks;
  std::vector<std::string> actions;  // of every look, in order
  std::vector<std::string> slotsAfter;
};

class SlotTableLooks : public ::testing::TestWithParam<LookCase> {};

TEST_P(SlotTableLooks, FollowWhatTheNamesLeadToNow) {
  SlotTable table;
  table.Added("a", kPort3);
  std::vector<std::string> actions;
  std::vector<std::string> again;
  for (const auto& look : GetParam().looks) {
    const SlotTable::Looked looked = table.Look(look);
    for (const std::string& line : Describe(looked.actions)) actions.push_back(line);
    for (const std::string& name : looked.again) actions.push_back("again " + name);
  }
  EXPECT_EQ(actions, GetParam().actions);
  EXPECT_EQ(table.Names(), GetParam().slotsAfter);
}

const std::optional<EntryTarget> kGone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotTableLooks,
    ::testing::Values(
        // ln -sf to the same port: its temporary name is gone before the look.
        LookCase{
            "LinkMadeAgainWithItsTemporaryNameGone", {{{"Cu1", kGone}, {"a", kPort3}}}, {}, {"a"}},
        // ... or still there: seen once, gone by the next look.
        LookCase{"TemporaryNameSeenOnceIsNoSlot",
                 {{{"Cu1", kPort3}}, {{"Cu1", kGone}, {"a", kPort3}}},
                 {"again Cu1"},
                 {"a"}},
        LookCase{"LinkPointedAtAnotherUnitIsANewUnit",
                 {{{"Cu1", kGone}, {"a", kPort4}}},
                 {"unplugged a", "plugged a 136:4"},
                 {"a"}},
        LookCase{
            "RenamedEntryKeepsItsUnit", {{{"a", kGone}, {"b", kPort3}}}, {"moved a -> b"}, {"b"}},
        LookCase{"PulledUnitLeavesItsSlotEmpty", {{{"a", kGone}}}, {"unplugged a"}, {"a"}},
        LookCase{"PulledAndPluggedBackBetweenTwoLooksIsTheSameUnit", {{{"a", kPort3}}}, {}, {"a"}},
        LookCase{"NewNameIsASlotAtItsSecondLook",
                 {{{"b", kPort4}}, {{"b", kPort4}}},
                 {"again b", "new b", "plugged b 136:4"},
                 {"a", "b"}},
        LookCase{"SecondNameBecomesTheHolderWhenTheFirstGoes",
                 {{{"b", kPort3}}, {{"b", kPort3}}, {{"a", kGone}}},
                 {"again b", "new b", "alias b of a", "moved a -> b over"},
                 {"b"}}),
    [](const auto& test) { return std::string(test.param.name); });

// The station as far as slots go: the table's actions carried out on each slot's rules.
class Station {
 public:
  void Take(const SlotActions& actions) {
    for (const SlotAction& action : actions) {
      switch (action.kind) {
        case SlotAction::Kind::kNewSlot:
          slots_.insert_or_assign(action.name, Slot(Source::kFolder, now_));
          break;
        case SlotAction::Kind::kPlugged:
          slots_.at(action.name).EntryAdded(action.target.serialPort(), now_);
          break;
        case SlotAction::Kind::kAlias:
          break;
        case SlotAction::Kind::kUnplugged:
          slots_.at(action.name).EntryRemoved(now_);
          break;
        case SlotAction::Kind::kMoved:
          slots_.insert_or_assign(action.name, slots_.at(action.other));
          slots_.erase(action.other);
          break;
        case SlotAction::Kind::kDropped:
          slots_.erase(action.name);
          break;
      }
    }
  }
  // Probes every slot due and lets each identify its unit; the names of those that arrived.
  std::vector<std::string> ProbeAll() {
    std::vector<std::string> arrived;
    now_ += std::chrono::seconds(1);
    for (auto& [name, slot] : slots_) {
      if (!slot.ProbeDue(now_)) continue;
      slot.ProbeStarted(now_);
      if (slot.ProbeEnded(ProbeAnswer{true, true}, now_) == SlotChange::kArrived) {
        arrived.push_back(name);
        slot.RunEnded(now_);
      }
    }
    return arrived;
  }
  std::size_t size() const { return slots_.size(); }

 private:
  Time now_{};
  std::map<std::string, Slot> slots_;
};

using Names = std::vector<std::string>;

TEST(SlotTableDrivesSlots, EveryUnitWrittenOnceWhateverItsNames) {
  SlotTable table;
  Station station;
  station.Take(table.Added("link", kPort3));
  EXPECT_EQ(station.ProbeAll(), Names{"link"});
  EXPECT_EQ(station.ProbeAll(), Names{});

  // Renamed after its run: the same unit, not written again.
  station.Take(table.Renamed("link", "renamed", kPort3));
  EXPECT_EQ(station.ProbeAll(), Names{});

  // A second name of it: never probed.
  station.Take(table.Added("second", kPort3));
  EXPECT_EQ(station.ProbeAll(), Names{});

  // Re-pointed by `ln -sf` at another port: that unit is written, under the link's name.
  station.Take(table.Added("CuXyZ", kPort4));
  station.Take(table.Renamed("CuXyZ", "renamed", kPort4));
  EXPECT_EQ(station.ProbeAll(), Names{"renamed"});
  // Pointed at the same port again: nothing new.
  station.Take(table.Added("CuXyZ", kPort4));
  station.Take(table.Renamed("CuXyZ", "renamed", kPort4));
  EXPECT_EQ(station.ProbeAll(), Names{});

  // The first unit, still there under its second name, keeps its state: not written again.
  EXPECT_EQ(table.HolderOf(kPort3.device), "second");
  EXPECT_EQ(station.ProbeAll(), Names{});
  EXPECT_EQ(station.size(), table.size());

  // Taken out and put in again: written again.
  station.Take(table.Removed("second"));
  station.Take(table.Added("second", kPort3));
  EXPECT_EQ(station.ProbeAll(), Names{"second"});
}

}  // namespace
}  // namespace cli::station
