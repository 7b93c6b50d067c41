// Fake clock for unit tests: implements ClockTickMs/ClockSleepMs (serial/clock.h) in place of a
// host clock. Time stands still until the code under test sleeps, so a 7000 ms time-out costs no
// real time.
//
//   fake::ClockReset(start)      time := start (default 0), counters cleared, auto-advance off
//   fake::ClockNow()             the current fake time in ms
//   fake::ClockSet(ms)           jump to ms (tests of tick wrap: ClockSet(0xFFFFFF00))
//   fake::ClockAdvance(ms)       move time on without a sleep (a device that takes its time)
//   fake::ClockSetAdvancePerRead(ms)
//                                every ClockTickMs() reading moves time on by ms afterwards: for
//                                code that watches the clock in a loop without sleeping
//   fake::ClockSleepCount()      sleeps since the reset; fake::ClockSleptMs() their total
//
// ClockSleepMs(ms) advances by ms; ClockSleepMs(0) advances by 1 ms so that a busy poll always
// makes progress (the fake line's LineWaitForInput is such a sleep).
#pragma once

#include <cstdint>

namespace fake {

void ClockReset(std::uint32_t startMs = 0);
std::uint32_t ClockNow();
void ClockSet(std::uint32_t ms);
void ClockAdvance(std::uint32_t ms);
void ClockSetAdvancePerRead(std::uint32_t ms);
std::uint64_t ClockSleepCount();
std::uint64_t ClockSleptMs();

}  // namespace fake
