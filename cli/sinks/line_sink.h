// Without a terminal (a pipe, a file, the journal): one line of text per event, led by the slot;
// progress every ten percent; the tally when the station stops.
#pragma once

#include "cli/events/events.h"

namespace cli::sinks {

class LineSink : public events::Sink {
 public:
  void Take(const events::Event& event) override;

 private:
  bool takingUnits_ = true;
};

// The stop's last line (also on a terminal, below the screen).
std::string StoppedLine(const events::Stopped& stopped);
// "not taking units: nothing can record them (log: ...; store: ...)"
std::string NotTakingUnitsText(const events::Recording& recording);

}  // namespace cli::sinks
