// One serial port at a time: open by index with the device's line settings and the DTR/DSR
// presence test, close, DTR, DSR, buffer reset.
#pragma once

#include <cstdint>

#include "serial/line.h"

constexpr int PORT_NAME_COUNT = 10;
constexpr int COM_OPEN_OK = 0;
constexpr int COM_OPEN_FAILED = -1;
constexpr int COM_OPEN_NO_DSR = -2;

// "COM1".."COM10" for index 0..9; nullptr outside.
const char* PortName(int index);
// The requested rate raised to the next standard rate (1200 .. 115200).
std::int32_t LadderRate(std::int32_t requested);

int OpenComPort(std::int32_t baud, int index);  // 0, -1 or -2
void CloseComPort();
int SetDtr(int on);
int IsDsrOn();  // 1, 0, or -1 when the status cannot be read
void ResetComBuffers();

// The port-open flag and handle, read by the run.
bool IsComPortOpen();
LineHandle ComPortHandle();
// Clears the port-open flag without closing anything (process start, start of a run).
void MarkComPortClosed();
// Flushes the port's output (after the final acknowledgment's single bytes): WRITE_OK
// (serial/receive.h), or WRITE_NOT_FLUSHED when the flush fails, times out or no port is open.
int FlushComPort();
