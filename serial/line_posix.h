// Port names of the POSIX serial driver. It opens only names that were mapped to a device path
// here (the Linux front end maps "COM1".."COM4" to the paths on its command line), so nothing can
// reach a port nobody named. A path must name a terminal device (a character device of one of the
// kernel's terminal drivers); it is checked again when the port is opened.
#pragma once

#include <cstdint>

// Maps `name` ("COM1".."COM10") to the device at `path`, replacing an earlier mapping of the name.
// false, and nothing changed, when the name is not a port name, the path is too long, or it does
// not name an existing terminal device (/dev/null, a file, a FIFO or a directory is refused; the
// device is not opened for this).
bool LineMapPort(const char* name, const char* path);
// Forgets every mapping: no name opens any more.
void LineClearPortMap();
// Why the last open of the mapped `name` failed: its errno (EBUSY or EWOULDBLOCK: another program
// has the port open exclusively or locked; ENOTTY: the path no longer names a terminal), or 0 when
// it succeeded, was not tried, or the name is not mapped.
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
