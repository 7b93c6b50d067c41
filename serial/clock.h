// Millisecond clock of the host: the tick count wraps at 2^32 ms. One implementation per host
// (Win32: GetTickCount/Sleep, POSIX: monotonic clock/ppoll, tests: a fake clock that advances
// when the code sleeps).
#pragma once

#include <cstdint>

std::uint32_t ClockTickMs();
void ClockSleepMs(std::uint32_t ms);
