// Opening a serial port and setting up its line on POSIX: the one way the serial driver
// (line_posix.cpp) and the station's probe of idle ports do it.
#pragma once

#include <cstdint>

// Opens the serial port at `path` for our use alone. The path is judged first by its device
// numbers (tty_device_posix.h) and not opened when it is no serial port. The open is read and
// write, O_NOCTTY (never our controlling terminal), O_NONBLOCK (no wait for carrier) and
// close-on-exec; the device opened must still be a serial port and a terminal. It is then locked
// with flock (honoured between our own programs, also for root) and set TIOCEXCL (further opens
// by other programs fail with EBUSY, except root's). The descriptor, or -1 with `*error` set:
// the errno of stat, open or flock (EWOULDBLOCK: another of our programs has it), or ENOTTY for
// anything but a serial port.
int SerialOpenExclusive(const char* path, int* error);

// The device's line settings: raw 8N1 at `baud` (one of 1200 .. 115200 of the rate ladder), CLOCAL
// (carrier is not part of the device's line), CRTSCTS for CTS output flow control, no XON/XOFF,
// reads that take only what is queued (VMIN 0, VTIME 0); then RTS is raised (which fails
// unnoticed on a pseudo-terminal). `hangUpOnClose` sets HUPCL, so the last close drops DTR and
// RTS; without it the close leaves them as they are. False when the rate is not one of the ladder
// or the driver did not take the rate and framing.
bool SerialApplySettings(int fd, std::int32_t baud, bool hangUpOnClose);

// Whether the open descriptor is a Unix98 pseudo-terminal slave (majors 136 to 143).
bool SerialIsPseudoTerminal(int fd);

// An open's errno by what it means to the user: EACCES (may not open it: permission, EPERM too),
// EBUSY (held by another program: TIOCEXCL, or flock's EWOULDBLOCK), ENOENT (gone: ENXIO and
// ENODEV too), ENOTTY (not a serial port); any other errno as it is.
int SerialOpenErrorKind(int error);
