/*
 * Turns changes of folder entries into an ordered list of slot actions, keeping one slot per
 * serial device as its holder and marking other names of that device as aliases. Look() sorts a
 * batch of sightings into Removed(), Renamed() and Added(), which work through Detach(), Attach(),
 * Move() and Leave(). These update `slots_` and `holders_` together: a device in `holders_` names
 * the present slot whose `holdsUnit` is set. Actions are appended as the tables change, so they
 * must be carried out in the same order.
 */
#include "cli/station/slot_table.h"

namespace cli::station {

SlotActions SlotTable::Added(const std::string& name, const EntryTarget& target) {
  SlotActions actions;
  auto at = slots_.find(name);
  if (at == slots_.end()) {
    NewSlot(name, &actions);
  } else if (at->second.present) {
    // udev writes a link again on every change event of its device: the same unit.
    if (at->second.target == target) return actions;
    // Detach() may move the whole slot to an alias and erase `name`, which leaves `at` invalid;
    // hence the fresh lookup and, if needed, a new slot for Attach().
    Detach(name, nullptr, &actions);
    if (slots_.find(name) == slots_.end()) NewSlot(name, &actions);
  }
  Attach(name, target, &actions);
  return actions;
}

SlotActions SlotTable::Removed(const std::string& name) {
  SlotActions actions;
  const auto at = slots_.find(name);
  if (at != slots_.end() && at->second.present) Detach(name, nullptr, &actions);
  return actions;
}

SlotActions SlotTable::Renamed(const std::string& from, const std::string& to,
                               const EntryTarget& target) {
  const auto at = slots_.find(from);
  // Without a present slot under the old name there is nothing to carry over, so the new name
  // counts as a plain addition.
  if (from == to || at == slots_.end() || !at->second.present) return Added(to, target);
  SlotActions actions;
  const auto over = slots_.find(to);
  if (over != slots_.end() && over->second.present) {
    // A second name of the unit `to` holds, renamed over it (`ln -sf` to the same port).
    if (over->second.holdsUnit && at->second.aliasOf == to && target == over->second.target) {
      Leave(from, &actions);
      return actions;
    }
    // `from` is passed as the leaving name so that the unit of `to` is not handed to an entry that
    // is itself going away.
    Detach(to, &from, &actions);
  }
  if (slots_.at(from).holdsUnit) {
    Move(from, to, &actions);
    // Pointed elsewhere between its making and the rename: another unit after all.
    if (!(slots_.at(to).target == target)) {
      // The moved unit may still have an alias, which then takes the slot along and leaves `to`
      // without one.
      Detach(to, nullptr, &actions);
      if (slots_.find(to) == slots_.end()) NewSlot(to, &actions);
      Attach(to, target, &actions);
    }
    return actions;
  }
  Leave(from, &actions);
  if (slots_.find(to) == slots_.end()) NewSlot(to, &actions);
  Attach(to, target, &actions);
  return actions;
}

SlotTable::Looked SlotTable::Look(const std::vector<Sighting>& seen) {
  Looked looked;
  const auto add = [&](const SlotActions& more) {
    looked.actions.insert(looked.actions.end(), more.begin(), more.end());
  };
  std::set<std::string> heirs;  // names a unit moved to
  // Names that have gone come first, so that a unit moves to its new name before that name could
  // be added as a separate slot.
  for (const Sighting& gone : seen) {
    if (gone.target) continue;
    seenOnce_.erase(gone.name);
    const auto at = slots_.find(gone.name);
    if (at == slots_.end() || !at->second.present) continue;
    const Sighting* heir = nullptr;
    if (at->second.holdsUnit) {
      for (const Sighting& other : seen) {
        // A name already in `heirs` is passed over, so two vanished names cannot both move to it.
        if (!other.target || !(*other.target == at->second.target) || heirs.count(other.name)) {
          continue;
        }
        // A second name that was there already inherits the unit as the slot's alias does.
        const Slot* there = Find(other.name);
        // Skipping it leads to Removed(), where Detach() finds the alias and moves the unit there.
        if (there != nullptr && there->present && there->target == *other.target) continue;
        heir = &other;
        break;
      }
    }
    if (heir == nullptr) {
      add(Removed(gone.name));
      continue;
    }
    heirs.insert(heir->name);
    seenOnce_.erase(heir->name);
    add(Renamed(gone.name, heir->name, *heir->target));
  }
  for (const Sighting& there : seen) {
    if (!there.target || heirs.count(there.name)) continue;
    // insert() succeeds at the first look, which only asks for another; at the second it fails and
    // the name goes on to Added(). A name that vanishes in between was erased above and starts
    // over.
    if (slots_.find(there.name) == slots_.end() && seenOnce_.insert(there.name).second) {
      looked.again.push_back(there.name);
      continue;
    }
    seenOnce_.erase(there.name);
    add(Added(there.name, *there.target));
  }
  return looked;
}

const SlotTable::Slot* SlotTable::Find(const std::string& name) const {
  const auto at = slots_.find(name);
  return at == slots_.end() ? nullptr : &at->second;
}

std::optional<std::string> SlotTable::HolderOf(dev_t device) const {
  const auto at = holders_.find(device);
  if (at == holders_.end()) return std::nullopt;
  return at->second;
}

std::vector<std::string> SlotTable::Names() const {
  std::vector<std::string> names;
  names.reserve(slots_.size());
  for (const auto& [name, slot] : slots_) names.push_back(name);
  return names;
}

void SlotTable::NewSlot(const std::string& name, SlotActions* actions) {
  slots_[name] = Slot{};
  actions->push_back({SlotAction::Kind::kNewSlot, name, {}, {}, false});
}

// The slot must exist and its former device must already be released by Detach() or Leave(), since
// the fields are overwritten without touching the old entry in `holders_`.
void SlotTable::Attach(const std::string& name, const EntryTarget& target, SlotActions* actions) {
  Slot& slot = slots_.at(name);
  slot.present = true;
  slot.target = target;
  slot.holdsUnit = false;
  slot.aliasOf.clear();
  if (target.serialPort()) {
    const auto holder = holders_.find(target.device);
    if (holder != holders_.end()) {
      slot.aliasOf = holder->second;
      actions->push_back({SlotAction::Kind::kAlias, name, holder->second, {}, false});
      return;
    }
    holders_[target.device] = name;
    slot.holdsUnit = true;
    slot.hadUnit = true;
  }
  actions->push_back({SlotAction::Kind::kPlugged, name, {}, target, false});
}

void SlotTable::Detach(const std::string& name, const std::string* leaving, SlotActions* actions) {
  Slot& slot = slots_.at(name);
  if (slot.holdsUnit) {
    // The first alias in name order inherits. If "a" holds a device and "b" and "c" are its
    // aliases, removing "a" moves the slot to "b", and Move() then points "c" at "b".
    for (auto& [other, alias] : slots_) {
      if (alias.present && alias.aliasOf == name && (leaving == nullptr || other != *leaving)) {
        const std::string heir = other;  // `other` goes with the slot it names
        Move(name, heir, actions);
        return;
      }
    }
    // With no heir the device is released, so the next entry leading to it becomes a holder and
    // not an alias of an empty slot.
    holders_.erase(slot.target.device);
  }
  slot.present = false;
  slot.holdsUnit = false;
  slot.aliasOf.clear();
  actions->push_back({SlotAction::Kind::kUnplugged, name, {}, {}, false});
}

void SlotTable::Move(const std::string& from, const std::string& to, SlotActions* actions) {
  // A copy is needed because the erase destroys the original; references to the slot `from` are
  // invalid afterwards.
  Slot moved = slots_.at(from);
  slots_.erase(from);
  const auto there = slots_.find(to);
  const bool replaces = there != slots_.end();
  moved.present = true;
  moved.hadUnit = true;
  if (replaces) {
    there->second = moved;
  } else {
    slots_.emplace(to, moved);
  }
  holders_[moved.target.device] = to;
  actions->push_back({SlotAction::Kind::kMoved, to, from, {}, replaces});
  for (auto& [name, slot] : slots_) {
    // The moved slot cannot match here, as a holder's `aliasOf` is empty.
    if (slot.present && slot.aliasOf == from) {
      slot.aliasOf = to;
      actions->push_back({SlotAction::Kind::kAlias, name, to, {}, false});
    }
  }
}

void SlotTable::Leave(const std::string& name, SlotActions* actions) {
  Slot& slot = slots_.at(name);
  // Callers pass only slots that hold no unit, so `holders_` needs no change here.
  if (slot.hadUnit) {
    slot.present = false;
    slot.aliasOf.clear();
    actions->push_back({SlotAction::Kind::kUnplugged, name, {}, {}, false});
    return;
  }
  slots_.erase(name);
  actions->push_back({SlotAction::Kind::kDropped, name, {}, {}, false});
}

}  // namespace cli::station
