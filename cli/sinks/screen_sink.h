// The station on a terminal: the whole screen redrawn in place from the slots' board, at most ten
// times a second and once a second for the clock. The loop asks when the next drawing is due.
#pragma once

#include <chrono>

#include "cli/events/slot_board.h"

namespace cli::sinks {

class ScreenSink : public events::Sink {
 public:
  using Clock = std::chrono::steady_clock;

  ScreenSink(const events::SlotBoard& board, Clock::time_point start)
      : board_(board), start_(start) {}
  void Take(const events::Event& event) override;
  Clock::time_point NextDraw() const;
  void Draw();

 private:
  const events::SlotBoard& board_;
  Clock::time_point start_;
  bool dirty_ = true;
  Clock::time_point lastDraw_{};
};

}  // namespace cli::sinks
