// The POSIX clock's rate against the monotonic clock (serial/clock_posix.cpp). It is 1, except in a
// build with tests, where Q57_TEST_CLOCK_SCALE=N (a whole number up to 100) in the environment
// makes the clock run N times as fast: every tick count and sleep of the run, and the driver's
// write time-out, pass N times sooner. Tests that wait out a device's time-outs on purpose use it
// (a 30 s time-out passes in 3 s at 10); the shipped programs (the package preset builds no tests)
// ignore it.
#pragma once

#include <cstdint>

// Read from the environment once, at the first call.
std::uint32_t ClockPosixScale();

// The waits of the POSIX driver, on this clock. A deadline is a reading of the monotonic clock in
// nanoseconds. Once the driver is stopped (serial/line_posix.h) every wait returns at once.
// The moment `ms` of this clock from now.
std::uint64_t ClockPosixDeadline(std::uint32_t ms);
// Waits until `fd` reports one of `events` (fd < 0: only the time and a stop count), the
// deadline, a stop, or a signal's interruption, whichever comes first; what `fd` reported.
short ClockPosixWaitUntil(int fd, short events, std::uint64_t deadline);
// Sleeps until the deadline or a stop.
void ClockPosixSleepUntil(std::uint64_t deadline);
