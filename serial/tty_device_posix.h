// Whether a device is a serial port, judged by its device numbers from the kernel's list of
// terminal drivers (/proc/tty/drivers) without opening it: opening a serial port already raises
// its DTR and RTS, and opening the wrong terminal (our own, a console) puts commands on a screen.
// A serial port is a line of a serial driver (ttyS, ttyUSB, ttyACM, ...) or a pseudo-terminal
// slave (/dev/pts/N, the simulator's line); /dev/tty, /dev/console, /dev/ptmx and the virtual
// consoles are terminals but no serial ports.
#pragma once

#include <sys/types.h>

constexpr int TTY_DEVICE_YES = 1;
constexpr int TTY_DEVICE_NO = 0;
constexpr int TTY_DEVICE_UNKNOWN = -1;  // the list could not be read

// Looks the device up in the text of a drivers list: one driver a line, "name path major minors
// type", minors a number or a range "first-last". TTY_DEVICE_YES when a line covers it.
int TtyDriverListHas(const char* text, unsigned int deviceMajor, unsigned int deviceMinor);
// The same, TTY_DEVICE_YES only when the line that covers it is of type "serial" or "pty:slave".
int TtyDriverListSerial(const char* text, unsigned int deviceMajor, unsigned int deviceMinor);

// Whether a device is a serial port. /dev/tty, /dev/console, /dev/ptmx (major 5, minors 0 to 2)
// and the virtual consoles (major 4, minors 0 to 63) never are; any other device as the running
// kernel's list says, TTY_DEVICE_UNKNOWN when it cannot be read.
int IsSerialDevice(dev_t device);
// The same for a path, through any links, by stat alone: TTY_DEVICE_NO for a path that does not
// exist or names anything but a character device.
int IsSerialPortPath(const char* path);
