// Port names of the POSIX serial driver. It opens only names that were mapped to a device path
// here (the Linux front end maps "COM1".."COM4" to the paths on its command line), so nothing can
// reach a port nobody named. A path must name a serial port (serial/tty_device_posix.h: a line of a
// serial driver or a pseudo-terminal slave); it is checked again when the port is opened.
#pragma once

#include <cstdint>

// Maps `name` ("COM1".."COM10") to the device at `path`, replacing an earlier mapping of the name.
// false, and nothing changed, when the name is not a port name, the path is too long, or it does
// not name an existing serial port (/dev/null, a file, a FIFO, a directory, /dev/tty or a console
// is refused; the device is not opened for this).
bool LineMapPort(const char* name, const char* path);
// Forgets every mapping: no name opens any more.
void LineClearPortMap();
// Why the last open of the mapped `name` failed: its errno (EBUSY or EWOULDBLOCK: another program
// has the port open exclusively or locked; ENOTTY: the path no longer names a serial port), or 0
// when it succeeded, was not tried, or the name is not mapped.
int LineOpenError(const char* name);

// The UART's error counters (TIOCGICOUNT). A poll reports the LINE_ERROR_* bits of every counter
// that changed since the poll before.
struct LineErrorCounts {
  int frame;
  int overrun;
  int parity;
  int brk;
  int bufOverrun;
};
std::uint32_t LineErrorsBetween(const LineErrorCounts& before, const LineErrorCounts& after);

// Stopping the driver, for a program that must end now (the Linux front end on a signal). After
// LineRequestStop, every wait of the driver and of the POSIX clock returns at once, ports no
// longer open, reads and writes fail and what is queued for a device is dropped (a UART's close
// would otherwise wait for it): the run ends at its next step in one of its failure endings,
// without knowing why. The time-outs of the run's timed reads are over at their next look: the
// clock runs half its range ahead at every reading (serial/clock_posix.cpp).
// Makes the wake-up descriptor; once, before a stop can be requested. false when it cannot.
bool LinePrepareStop();
// Async-signal-safe: a signal handler may call it, any number of times.
void LineRequestStop();
bool LineStopRequested();
// Readable once a stop was requested (poll it beside other descriptors); -1 before
// LinePrepareStop.
int LineStopDescriptor();
