/*
 * Opens a serial port for exclusive use and then programs its line, as two separate steps joined
 * only by the descriptor. SerialOpenExclusive checks the device before and after the open, locks
 * it, and closes the descriptor itself on a failure. SerialApplySettings must follow on that
 * descriptor and leaves it open when it returns false, so closing it stays with the caller.
 */
#include "serial/port_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "serial/tty_device_posix.h"

namespace {

// The B constants are codes that need not equal the rate, so each rate is mapped by hand; a rate
// outside the table leaves `speed` untouched.
bool SpeedOf(std::int32_t baud, speed_t* speed) {
  switch (baud) {
    case 1200:
      *speed = B1200;
      return true;
    case 2400:
      *speed = B2400;
      return true;
    case 4800:
      *speed = B4800;
      return true;
    case 9600:
      *speed = B9600;
      return true;
    case 19200:
      *speed = B19200;
      return true;
    case 38400:
      *speed = B38400;
      return true;
    case 57600:
      *speed = B57600;
      return true;
    case 115200:
      *speed = B115200;
      return true;
    default:
      return false;
  }
}

// The errno arrives by value before close runs, so close cannot overwrite the error being
// reported.
int Refuse(int* error, int value, int fd) {
  if (error != nullptr) *error = value;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

int SerialOpenExclusive(const char* path, int* error) {
  if (error != nullptr) *error = 0;
  if (path == nullptr) return Refuse(error, ENOENT, -1);
  struct stat named {};
  if (stat(path, &named) != 0) return Refuse(error, errno, -1);
  // Only a definite TTY_DEVICE_NO refuses here; when the drivers list cannot be read, the open
  // goes ahead and isatty decides.
  if (!S_ISCHR(named.st_mode) || IsSerialDevice(named.st_rdev) == TTY_DEVICE_NO) {
    return Refuse(error, ENOTTY, -1);
  }
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refuse(error, errno, -1);  // EBUSY: another program holds it in TIOCEXCL
  struct stat opened {};
  // The path may lead elsewhere now than a moment ago.
  if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || isatty(fd) == 0 ||
      (opened.st_rdev != named.st_rdev && IsSerialDevice(opened.st_rdev) == TTY_DEVICE_NO)) {
    return Refuse(error, ENOTTY, fd);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Refuse(error, errno, fd);
  ioctl(fd, TIOCEXCL);
  return fd;
}

bool SerialApplySettings(int fd, std::int32_t baud, bool hangUpOnClose) {
  speed_t speed = B0;
  termios settings{};
  if (fd < 0 || !SpeedOf(baud, &speed) || tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | IGNBRK | BRKINT | PARMRK);
  // HUPCL is cleared first because tcgetattr may have returned it set, and `hangUpOnClose` false
  // would then have no effect.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
  settings.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  if (hangUpOnClose) settings.c_cflag |= HUPCL;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  // tcsetattr succeeds when any part was taken: check that the rate and framing were.
  termios applied{};
  // CSIZE is compared as a whole field: seven data bits, parity or a second stop bit left on each
  // make the result differ from CS8.
  if (tcgetattr(fd, &applied) != 0 || cfgetospeed(&applied) != speed ||
      (applied.c_cflag & (CSIZE | PARENB | CSTOPB)) != CS8) {
    return false;
  }
  int rts = TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &rts);
  return true;
}

bool SerialIsPseudoTerminal(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  const unsigned int deviceMajor = major(info.st_rdev);
  return deviceMajor >= 136 && deviceMajor <= 143;
}

int SerialOpenErrorKind(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return EACCES;
    case EBUSY:
    case EWOULDBLOCK:
      return EBUSY;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return ENOENT;
    default:
      return error;
  }
}
