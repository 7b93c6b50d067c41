// Host clock on Windows: the system tick count (wraps after 49.7 days) and Sleep.
#include <windows.h>

#include "serial/clock.h"

std::uint32_t ClockTickMs() {
  return static_cast<std::uint32_t>(GetTickCount());
}

void ClockSleepMs(std::uint32_t ms) {
  Sleep(static_cast<DWORD>(ms));
}
