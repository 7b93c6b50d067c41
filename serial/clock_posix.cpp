// Host clock on POSIX: the monotonic clock in milliseconds, wrapping at 2^32 like GetTickCount.
// It belongs with the POSIX serial driver: once the driver is stopped (serial/line_posix.h), a
// sleep returns at once and every reading of the tick count is half its range later than the
// one before, so each timed wait of the run is over at its next look, however it was started.
// A build with tests may run it faster (serial/clock_posix.h).
#include <poll.h>
#include <sched.h>
#include <time.h>

#ifdef Q57_CLOCK_TEST_SCALE
#include <cstdlib>
#endif

#include "serial/clock.h"
#include "serial/clock_posix.h"
#include "serial/line_posix.h"

namespace {

constexpr std::uint32_t kStoppedStepMs = 0x7FFFFFFFu;
std::uint32_t gStoppedAhead = 0;
std::uint32_t gScale = 0;  // 0: not read yet

std::uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint32_t ReadScale() {
#ifdef Q57_CLOCK_TEST_SCALE
  const char* text = std::getenv("Q57_TEST_CLOCK_SCALE");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Anything but a plain factor of 1 to 100 leaves the clock as it is.
  if (*end != '\0' || value < 1 || value > 100) return 1;
  return static_cast<std::uint32_t>(value);
#else
  return 1;
#endif
}

}  // namespace

std::uint32_t ClockPosixScale() {
  if (gScale == 0) gScale = ReadScale();
  return gScale;
}

std::uint32_t ClockTickMs() {
  if (LineStopRequested()) gStoppedAhead += kStoppedStepMs;
  // Microseconds first: a scaled count of nanoseconds could overflow on a long uptime.
  const std::uint64_t ms = MonotonicNs() / 1000u * ClockPosixScale() / 1000u;
  return static_cast<std::uint32_t>(ms) + gStoppedAhead;
}

std::uint64_t ClockPosixDeadline(std::uint32_t ms) {
  return MonotonicNs() + std::uint64_t{ms} * 1000000u / ClockPosixScale();
}

short ClockPosixWaitUntil(int fd, short events, std::uint64_t deadline) {
  const std::uint64_t now = MonotonicNs();
  if (now >= deadline || LineStopRequested()) return 0;
  const std::uint64_t left = deadline - now;
  const timespec pause{static_cast<time_t>(left / 1000000000u),
                       static_cast<long>(left % 1000000000u)};
  // ppoll sleeps like nanosleep, to the nanosecond, and wakes at a stop: its descriptor is
  // readable from then on. A signal interrupts it (the owner's handlers request the stop).
  pollfd waits[2] = {{fd, events, 0}, {LineStopDescriptor(), POLLIN, 0}};
  if (ppoll(waits, 2, &pause, nullptr) <= 0) return 0;
  return waits[0].revents;
}

void ClockPosixSleepUntil(std::uint64_t deadline) {
  while (MonotonicNs() < deadline && !LineStopRequested()) ClockPosixWaitUntil(-1, 0, deadline);
}

void ClockSleepMs(std::uint32_t ms) {
  if (ms == 0) {
    // Give up the rest of the time slice, as Sleep(0) does.
    sched_yield();
    return;
  }
  ClockPosixSleepUntil(ClockPosixDeadline(ms));
}
