// Host clock on POSIX: the monotonic clock in milliseconds, wrapping at 2^32 like GetTickCount.
#include <sched.h>
#include <time.h>

#include <cerrno>

#include "serial/clock.h"

std::uint32_t ClockTickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void ClockSleepMs(std::uint32_t ms) {
  if (ms == 0) {
    // Give up the rest of the time slice, as Sleep(0) does.
    sched_yield();
    return;
  }
  timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
