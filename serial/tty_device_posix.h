// Whether a device number belongs to a terminal driver, judged from the kernel's list of terminal
// drivers (/proc/tty/drivers) without opening the device: opening a serial port already raises its
// DTR and RTS.
#pragma once

#include <sys/types.h>

constexpr int TTY_DEVICE_YES = 1;
constexpr int TTY_DEVICE_NO = 0;
constexpr int TTY_DEVICE_UNKNOWN = -1;  // the list could not be read

// Looks the device up in the text of a drivers list: one driver a line, "name path major minors
// type", minors a number or a range "first-last". TTY_DEVICE_YES or TTY_DEVICE_NO.
int TtyDriverListHas(const char* text, unsigned int deviceMajor, unsigned int deviceMinor);
// The same against the running kernel's list; TTY_DEVICE_UNKNOWN when it cannot be read.
int IsTerminalDevice(dev_t device);
