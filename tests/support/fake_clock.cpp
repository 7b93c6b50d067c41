/*
 * Keeps fake time in one 32-bit counter that the setters, sleeps and the optional advance per
 * reading move.
 */
#include "tests/support/fake_clock.h"

#include "serial/clock.h"

namespace {

std::uint32_t gNow = 0;
std::uint32_t gAdvancePerRead = 0;
std::uint64_t gSleepCount = 0;
std::uint64_t gSleptMs = 0;

}  // namespace

namespace fake {

void ClockReset(std::uint32_t startMs) {
  gNow = startMs;
  gAdvancePerRead = 0;
  gSleepCount = 0;
  gSleptMs = 0;
}

std::uint32_t ClockNow() {
  return gNow;
}
void ClockSet(std::uint32_t ms) {
  gNow = ms;
}
void ClockAdvance(std::uint32_t ms) {
  gNow += ms;
}
void ClockSetAdvancePerRead(std::uint32_t ms) {
  gAdvancePerRead = ms;
}
std::uint64_t ClockSleepCount() {
  return gSleepCount;
}
std::uint64_t ClockSleptMs() {
  return gSleptMs;
}

}  // namespace fake

std::uint32_t ClockTickMs() {
  // The value is taken before the advance: at 100 with 5 per read, this returns 100 and the next
  // call 105.
  const std::uint32_t now = gNow;
  gNow += gAdvancePerRead;
  return now;
}

void ClockSleepMs(std::uint32_t ms) {
  // A zero sleep also adds 1 to the slept total.
  const std::uint32_t step = ms == 0 ? 1 : ms;
  gNow += step;
  ++gSleepCount;
  gSleptMs += step;
}
