// The unit's power switch: a unit that is off (or still booting) takes what the host writes and
// answers nothing. It is switched by hand (the program's signals) or by a timer (switch on some
// time after the start, switch off some time after a completion).
#pragma once

#include <optional>
#include <string>

#include "sim/output_queue.h"

namespace q57sim {

struct PowerEvent {
  Millis at;  // the device's clock reading
  bool on;
  std::string cause;
};

class PowerSwitch {
 public:
  explicit PowerSwitch(bool on) : on_(on) {}

  bool On() const { return on_; }
  // Arms a timed switching to `on` at `at`, in place of any armed before.
  void Arm(bool on, Millis at, std::string cause);
  std::optional<Millis> NextSwitch() const;
  // The armed switching when it is due by `now`; it happens at the time it was armed for.
  // Nothing when it would leave the state as it is.
  std::optional<PowerEvent> TakeDue(Millis now);
  // A switching by hand. It drops any armed one: what the hand did is not undone by a timer.
  // Nothing when the state stays as it is.
  std::optional<PowerEvent> Set(bool on, Millis now, std::string cause);

 private:
  std::optional<PowerEvent> Switch(bool on, Millis at, std::string cause);

  bool on_;
  std::optional<PowerEvent> armed_;
};

}  // namespace q57sim
