// The slots of a watched folder, by entry name, and the device each one's unit is (st_rdev). A
// slot is known by the device its entry leads to, not by the name: a second name of a device is
// not a second unit, a unit whose entry is renamed keeps its slot, state and run, and a name that
// is only passing through (the temporary name `ln -sf` renames over a link) leaves no slot behind.
//
// It does no I/O: the station gives it what the folder watch saw, with what the entry leads to
// now (stat'ed through its links), and carries out the actions it answers, in their order. So
// the churn of thousands of replaced links is tested in microseconds.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli::station {

// What a folder entry leads to, through its links.
struct EntryTarget {
  enum class Kind {
    kSerialPort,      // a terminal device: `device` is its st_rdev
    kNotASerialPort,  // anything else (a file, /dev/null, a folder): shown, never opened
    kCannotStat,      // a dangling link, no permission: shown, never opened
  };
  Kind kind = Kind::kCannotStat;
  dev_t device = 0;

  static EntryTarget SerialPort(dev_t device) { return {Kind::kSerialPort, device}; }
  static EntryTarget NotASerialPort() { return {Kind::kNotASerialPort, 0}; }
  static EntryTarget CannotStat() { return {Kind::kCannotStat, 0}; }
  bool serialPort() const { return kind == Kind::kSerialPort; }
  bool operator==(const EntryTarget&) const = default;
};

// What the station does for an event, one step at a time.
struct SlotAction {
  enum class Kind {
    // A slot for `name`, seen the first time (the `slot` event). Nothing is plugged in yet.
    kNewSlot,
    // The entry `name` leads to `target`: a unit to look for (Slot::EntryAdded(true)), or for a
    // target that is no serial port an entry shown and never opened (Slot::EntryAdded(false)).
    kPlugged,
    // The entry `name` is a second name of the device whose unit slot `other` holds: shown as
    // such, never probed, nothing plugged into its Slot.
    kAlias,
    // What the entry `name` led to has left it (the entry removed, replaced or moved away):
    // Slot::EntryRemoved (a unit pulled during its run ends as such). The slot stays, empty.
    kUnplugged,
    // The unit of slot `other` is the same unit under the name `name`: the slot with its state,
    // probe, run and unit number carries on as `name`, and `other` is no more. When `replaces`,
    // a slot `name` was there: it held no unit any more (kUnplugged came first where it held one)
    // and this one takes its place; a run of the old one that still ends is its own.
    kMoved,
    // The slot `name` is no more: its name left by rename and never held a unit.
    kDropped,
  };
  Kind kind = Kind::kNewSlot;
  std::string name;
  std::string other;   // kAlias: the slot holding the device; kMoved: the slot's old name
  EntryTarget target;  // kPlugged
  bool replaces = false;

  bool operator==(const SlotAction&) const = default;
};

using SlotActions = std::vector<SlotAction>;

class SlotTable {
 public:
  // An entry appeared, or was made again over itself (moved over from a hidden or outside name):
  // `target` is what it leads to now. An entry made again with the same target changes nothing.
  SlotActions Added(const std::string& name, const EntryTarget& target);
  SlotActions Removed(const std::string& name);
  // The entry `from` was renamed to `to` (over an entry `to`, if there was one); `target` is what
  // `to` leads to now.
  SlotActions Renamed(const std::string& from, const std::string& to, const EntryTarget& target);

  // A name of the folder as the station found it when it looked: gone (no entry), or leading to
  // `target`.
  struct Sighting {
    std::string name;
    std::optional<EntryTarget> target;  // nullopt: the name is gone
  };
  struct Looked {
    SlotActions actions;
    std::vector<std::string> again;  // names seen the first time: looked at again, then slots
  };
  // The names that changed since the last look, as they are now, whatever the order of the events
  // that touched them: a unit whose name has gone and that is there under a changed name carries
  // on there, a name gone that had no slot is none, and a name that leads where its slot led
  // changes nothing. A new name becomes a slot at the look after the one that first saw it, so a
  // name only passing through (the temporary name ln -sf renames over a link) never does.
  Looked Look(const std::vector<Sighting>& seen);

  struct Slot {
    bool present = false;  // its entry is there
    EntryTarget target;    // what the entry led to last
    bool holdsUnit = false;
    std::string aliasOf;   // present and a second name of the device that slot holds
    bool hadUnit = false;  // it has held a unit at some time
  };
  const Slot* Find(const std::string& name) const;
  // The slot holding the unit of `device`, or nullopt.
  std::optional<std::string> HolderOf(dev_t device) const;
  std::size_t size() const { return slots_.size(); }
  std::vector<std::string> Names() const;

 private:
  void Attach(const std::string& name, const EntryTarget& target, SlotActions* actions);
  // The entry `name` no longer leads where it did. A unit still reachable under another name
  // (not `leaving`) carries on there; otherwise it is unplugged and the slot stays, empty.
  void Detach(const std::string& name, const std::string* leaving, SlotActions* actions);
  // Renames the slot holding a unit and points the device's aliases at it.
  void Move(const std::string& from, const std::string& to, SlotActions* actions);
  // A slot without a unit whose entry left by rename: dropped, or empty if it once held one.
  void Leave(const std::string& name, SlotActions* actions);
  void NewSlot(const std::string& name, SlotActions* actions);

  std::map<std::string, Slot> slots_;
  std::map<dev_t, std::string> holders_;
  std::set<std::string> seenOnce_;  // new names waiting for their second look
};

}  // namespace cli::station
