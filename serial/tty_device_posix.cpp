#include "serial/tty_device_posix.h"

#include <fcntl.h>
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

// One line of the list: does it cover the device?
bool LineCovers(const char* line, unsigned int deviceMajor, unsigned int deviceMinor) {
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
  return listedMajor == deviceMajor && deviceMinor >= first && deviceMinor <= last;
}

}  // namespace

int TtyDriverListHas(const char* text, unsigned int deviceMajor, unsigned int deviceMinor) {
  const char* line = text;
  while (*line != '\0') {
    if (LineCovers(line, deviceMajor, deviceMinor)) return TTY_DEVICE_YES;
    while (*line != '\0' && *line != '\n') ++line;
    if (*line == '\n') ++line;
  }
  return TTY_DEVICE_NO;
}

int IsTerminalDevice(dev_t device) {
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
  const int found = TtyDriverListHas(list, major(device), minor(device));
  // A list cut short may have lost the driver it is looking for.
  if (found == TTY_DEVICE_NO && length == kListCapacity - 1) return TTY_DEVICE_UNKNOWN;
  return found;
}
