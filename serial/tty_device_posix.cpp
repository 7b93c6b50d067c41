#include "serial/tty_device_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kListCapacity = 16384;  // a few dozen drivers of about 80 bytes each

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

const char* SkipBlanks(const char* at) {
  while (IsBlank(*at)) ++at;
  return at;
}

const char* SkipField(const char* at) {
  at = SkipBlanks(at);
  while (*at != '\0' && *at != '\n' && !IsBlank(*at)) ++at;
  return at;
}

// A decimal number at `at`; false when there is none.
bool ReadNumber(const char** at, unsigned long* value) {
  const char* p = *at;
  if (*p < '0' || *p > '9') return false;
  unsigned long n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + static_cast<unsigned long>(*p - '0');
    if (n > 0xFFFFFFFFul) return false;
    ++p;
  }
  *at = p;
  *value = n;
  return true;
}

// One line of the list: does it cover the device? `type` is set to the start of its type field.
bool LineCovers(const char* line, unsigned int deviceMajor, unsigned int deviceMinor,
                const char** type) {
  const char* at = SkipBlanks(SkipField(SkipField(line)));
  unsigned long listedMajor = 0;
  unsigned long first = 0;
  if (!ReadNumber(&at, &listedMajor) || !IsBlank(*at)) return false;
  at = SkipBlanks(at);
  if (!ReadNumber(&at, &first)) return false;
  unsigned long last = first;
  if (*at == '-') {
    ++at;
    if (!ReadNumber(&at, &last)) return false;
  }
  *type = SkipBlanks(at);
  return listedMajor == deviceMajor && deviceMinor >= first && deviceMinor <= last;
}

// The first line of the list that covers the device, or nullptr; `type` is its type field.
const char* CoveringLine(const char* text, unsigned int deviceMajor, unsigned int deviceMinor,
                         const char** type) {
  const char* line = text;
  while (*line != '\0') {
    if (LineCovers(line, deviceMajor, deviceMinor, type)) return line;
    while (*line != '\0' && *line != '\n') ++line;
    if (*line == '\n') ++line;
  }
  return nullptr;
}

// Whether the field at `at` is `word`, whole.
bool FieldIs(const char* at, const char* word) {
  while (*word != '\0' && *at == *word) {
    ++at;
    ++word;
  }
  return *word == '\0' && (*at == '\0' || *at == '\n' || IsBlank(*at));
}

// Terminals with fixed numbers that are never a serial port, whatever the list says or lacks.
bool IsFixedTerminal(unsigned int deviceMajor, unsigned int deviceMinor) {
  constexpr unsigned int kTtyAuxMajor = 5;          // /dev/tty, /dev/console, /dev/ptmx
  constexpr unsigned int kVirtualConsoleMajor = 4;  // /dev/tty0 .. /dev/tty63; ttyS from 64
  return (deviceMajor == kTtyAuxMajor && deviceMinor <= 2) ||
         (deviceMajor == kVirtualConsoleMajor && deviceMinor < 64);
}

}  // namespace

int TtyDriverListHas(const char* text, unsigned int deviceMajor, unsigned int deviceMinor) {
  const char* type = nullptr;
  return CoveringLine(text, deviceMajor, deviceMinor, &type) != nullptr ? TTY_DEVICE_YES
                                                                        : TTY_DEVICE_NO;
}

int TtyDriverListSerial(const char* text, unsigned int deviceMajor, unsigned int deviceMinor) {
  const char* type = nullptr;
  if (CoveringLine(text, deviceMajor, deviceMinor, &type) == nullptr) return TTY_DEVICE_NO;
  return FieldIs(type, "serial") || FieldIs(type, "pty:slave") ? TTY_DEVICE_YES : TTY_DEVICE_NO;
}

int IsSerialDevice(dev_t device) {
  if (IsFixedTerminal(major(device), minor(device))) return TTY_DEVICE_NO;
  char list[kListCapacity];
  const int fd = open("/proc/tty/drivers", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TTY_DEVICE_UNKNOWN;
  int length = 0;
  for (;;) {
    const ssize_t got = read(fd, list + length, static_cast<size_t>(kListCapacity - 1 - length));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<int>(got);
    if (length == kListCapacity - 1) break;
  }
  close(fd);
  list[length] = '\0';
  if (length == 0) return TTY_DEVICE_UNKNOWN;
  const int found = TtyDriverListSerial(list, major(device), minor(device));
  // A list cut short may have lost the driver it is looking for.
  if (found == TTY_DEVICE_NO && length == kListCapacity - 1) return TTY_DEVICE_UNKNOWN;
  return found;
}

int IsSerialPortPath(const char* path) {
  struct stat info {};
  if (path == nullptr || stat(path, &info) != 0 || !S_ISCHR(info.st_mode)) return TTY_DEVICE_NO;
  return IsSerialDevice(info.st_rdev);
}
