// Host clock on POSIX: the monotonic clock in milliseconds, wrapping at 2^32 like GetTickCount.
// It belongs with the POSIX serial driver: once the driver is stopped (serial/line_posix.h), a
// sleep returns at once and every reading of the tick count is half its range later than the
// one before, so each timed wait of the run is over at its next look, however it was started.
#include <poll.h>
#include <sched.h>
#include <time.h>

#include "serial/clock.h"
#include "serial/line_posix.h"

namespace {

constexpr std::uint32_t kStoppedStepMs = 0x7FFFFFFFu;
std::uint32_t gStoppedAhead = 0;

std::uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

std::uint32_t ClockTickMs() {
  if (LineStopRequested()) gStoppedAhead += kStoppedStepMs;
  return static_cast<std::uint32_t>(MonotonicNs() / 1000000u) + gStoppedAhead;
}

void ClockSleepMs(std::uint32_t ms) {
  if (ms == 0) {
    // Give up the rest of the time slice, as Sleep(0) does.
    sched_yield();
    return;
  }
  const std::uint64_t deadline = MonotonicNs() + std::uint64_t{ms} * 1000000u;
  for (;;) {
    const std::uint64_t now = MonotonicNs();
    if (now >= deadline || LineStopRequested()) return;
    const std::uint64_t left = deadline - now;
    const timespec pause{static_cast<time_t>(left / 1000000000u),
                         static_cast<long>(left % 1000000000u)};
    // ppoll on the stop's descriptor sleeps like nanosleep and wakes at a stop.
    const int stop = LineStopDescriptor();
    if (stop >= 0) {
      pollfd wait{stop, POLLIN, 0};
      ppoll(&wait, 1, &pause, nullptr);
    } else {
      nanosleep(&pause, nullptr);
    }
  }
}
