#include "cli/station/slot.h"

#include <cerrno>

namespace cli::station {

ProbeAnswer CouldNotOpen(int error) {
  ProbeAnswer answer;
  answer.openError = error != 0 ? error : EIO;
  return answer;
}

Slot::Slot(Source source, Time now)
    : source_(source),
      state_(source == Source::kFolder ? SlotState::kEmpty : SlotState::kWaiting),
      present_(source == Source::kFixedPort),
      nextProbe_(now) {}

SlotChange Slot::EntryAdded(bool serialPort, Time now) {
  if (source_ != Source::kFolder || present_) return SlotChange::kNone;
  present_ = true;
  serialPort_ = serialPort;
  // A unit plugged in again before the run of the one pulled has ended waits for that end.
  if (state_ == SlotState::kRunning) return SlotChange::kPlugged;
  state_ = serialPort ? SlotState::kWaiting : SlotState::kNotAPort;
  // The first byte goes out at once: a unit that is ready answers within milliseconds.
  nextProbe_ = now;
  return SlotChange::kPlugged;
}

SlotChange Slot::EntryRemoved(Time) {
  if (source_ != Source::kFolder || !present_) return SlotChange::kNone;
  present_ = false;
  if (state_ == SlotState::kRunning) {
    if (pulled_) return SlotChange::kRemoved;  // plugged and pulled again while the run ends
    pulled_ = true;
    return SlotChange::kPulled;
  }
  state_ = SlotState::kEmpty;
  return SlotChange::kRemoved;
}

std::optional<ProbeKind> Slot::ProbeDue(Time now) const {
  const std::optional<Time> next = NextProbe();
  if (!next || now < *next) return std::nullopt;
  return state_ == SlotState::kWaiting ? ProbeKind::kIdentify : ProbeKind::kPresence;
}

std::optional<Time> Slot::NextProbe() const {
  if (probing_) return std::nullopt;
  if (state_ == SlotState::kWaiting) return nextProbe_;
  // Only a fixed port needs to hear that its unit has gone; a folder sees the entry go.
  if (state_ == SlotState::kRemoveUnit && source_ == Source::kFixedPort) return nextProbe_;
  return std::nullopt;
}

void Slot::ProbeStarted(Time now) {
  probing_ = true;
  nextProbe_ = now + kProbeInterval;
}

SlotChange Slot::ProbeEnded(const ProbeAnswer& answer, Time now) {
  if (!probing_) return SlotChange::kNone;
  probing_ = false;
  if (nextProbe_ < now) nextProbe_ = now;  // a probe that took long is not followed at once
  portError_ = answer.openError;
  if (state_ == SlotState::kWaiting) {
    if (!answer.identified) return SlotChange::kNone;
    state_ = SlotState::kRunning;
    pulled_ = false;
    return SlotChange::kArrived;
  }
  if (state_ == SlotState::kRemoveUnit && source_ == Source::kFixedPort) {
    // A port held by another program (or just after the run, by its worker) hides the unit:
    // the silence counts again from here.
    if (answer.answered || answer.unknown()) {
      lastHeard_ = now;
      return SlotChange::kNone;
    }
    if (now - lastHeard_ < kSilenceForGone) return SlotChange::kNone;
    // Gone: the next unit is looked for after the usual pause.
    state_ = SlotState::kWaiting;
    return SlotChange::kRemoved;
  }
  return SlotChange::kNone;
}

void Slot::ProbeCancelled() {
  probing_ = false;
}

void Slot::RunEnded(Time now) {
  if (state_ != SlotState::kRunning) return;
  lastHeard_ = now;
  nextProbe_ = now + kProbeInterval;
  if (!pulled_) {
    state_ = SlotState::kRemoveUnit;
    return;
  }
  pulled_ = false;
  // The pulled unit's slot: empty, or a unit plugged in since then, looked for at once.
  state_ = !present_ ? SlotState::kEmpty : serialPort_ ? SlotState::kWaiting : SlotState::kNotAPort;
  nextProbe_ = now;
}

}  // namespace cli::station
