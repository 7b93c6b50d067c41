/*
 * Holds the on/off state and at most one armed switching. TakeDue and Set clear the armed one,
 * then go through Switch, which returns an event only when the state changes.
 */
#include "sim/power.h"

#include <utility>

namespace q57sim {

void PowerSwitch::Arm(bool on, Millis at, std::string cause) {
  armed_ = PowerEvent{at, on, std::move(cause)};
}

std::optional<Millis> PowerSwitch::NextSwitch() const {
  if (!armed_) return std::nullopt;
  return armed_->at;
}

std::optional<PowerEvent> PowerSwitch::TakeDue(Millis now) {
  if (!armed_ || armed_->at > now) return std::nullopt;
  // Moved out first, because reset() destroys the armed event along with its cause.
  PowerEvent due = std::move(*armed_);
  armed_.reset();
  return Switch(due.on, due.at, std::move(due.cause));
}

std::optional<PowerEvent> PowerSwitch::Set(bool on, Millis now, std::string cause) {
  armed_.reset();
  return Switch(on, now, std::move(cause));
}

std::optional<PowerEvent> PowerSwitch::Switch(bool on, Millis at, std::string cause) {
  if (on == on_) return std::nullopt;
  on_ = on;
  return PowerEvent{at, on, std::move(cause)};
}

}  // namespace q57sim
