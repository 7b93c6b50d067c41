// What the port logic needs of the operating system's serial driver. One implementation per host,
// chosen at link time: Win32 (line_win32.cpp), POSIX (line_posix.cpp), and the scripted test line.
#pragma once

#include <cstdint>

using LineHandle = std::intptr_t;
constexpr LineHandle LINE_INVALID = -1;

// Line error bits reported by LineClearError (the same values as the Win32 CE_* flags).
constexpr std::uint32_t LINE_ERROR_RX_OVERFLOW = 0x0001;
constexpr std::uint32_t LINE_ERROR_OVERRUN = 0x0002;
constexpr std::uint32_t LINE_ERROR_PARITY = 0x0004;
constexpr std::uint32_t LINE_ERROR_FRAMING = 0x0008;
constexpr std::uint32_t LINE_ERROR_BREAK = 0x0010;

// Opens a port by name ("COM1".."COM10"): read/write, exclusive, synchronous. LINE_INVALID on
// failure. The POSIX driver opens only names it has been given a device path for.
LineHandle LineOpen(const char* name);
void LineClose(LineHandle line);
void LineSetEventMask(LineHandle line, std::uint32_t mask);                  // SetCommMask
void LineSetupQueues(LineHandle line, std::uint32_t in, std::uint32_t out);  // SetupComm
void LinePurgeAll(LineHandle line);                                          // PurgeComm 0x0F
void LineSetTimeouts(LineHandle line);                                       // SetCommTimeouts
// Reads the driver's settings, applies the device's line settings at `baud` (a rate of the
// ladder), writes them back. false when the driver refuses them.
bool LineApplySettings(LineHandle line, std::int32_t baud);
bool LineSetDtr(LineHandle line, bool on);
// 1: DSR on, 0: DSR off, -1: the modem status cannot be read.
int LineDsrState(LineHandle line);
// Reads and clears the driver's error state; gives the error mask and the number of queued input
// bytes. false when the query fails.
bool LineClearError(LineHandle line, std::uint32_t* errors, std::uint32_t* queuedInput);
// Reads up to `count` bytes that the driver already holds; returns the number read (0 on error).
int LineRead(LineHandle line, std::uint8_t* data, int count);
// Writes `count` bytes in one call, giving up after the write time-out; returns the number
// written, fewer than `count` when the time-out ended it (negative on error).
int LineWrite(LineHandle line, const std::uint8_t* data, int count);
// Waits until the driver has sent everything written before: true once it has, false when the
// flush fails or does not finish within the write time-out.
bool LineFlush(LineHandle line);
// Between two empty polls of a timed read (serial/receive.h), `ms` of the host clock
// (serial/clock.h) before its time-out: returns once input may have come, or sooner. Win32 gives
// up the rest of the time slice (Sleep(0)) and the read polls again at once; POSIX waits on the
// line until a byte arrives, the `ms` have passed or the driver is stopped.
void LineWaitForInput(LineHandle line, std::uint32_t ms);
// The same between two passes of a loop that repaints the run's window while it polls (the
// completion wait). The Windows program busy-polls there: its wait returns at once.
void LineWaitForInputBetweenRepaints(LineHandle line, std::uint32_t ms);
