#include "cli/signals/interrupt.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"

namespace interrupt {
namespace {

constexpr int kMaxPorts = 64;          // candidate ports of one run (tried four at a time)
constexpr int kMaxDescriptors = 4096;  // the run holds a handful; this bounds the handler's scan

// Written before the handlers are installed, only read by them afterwards.
struct Ports {
  dev_t devices[kMaxPorts];
  int count;
  int descriptorLimit;
  int out;
};
Ports gPorts{};

volatile std::sig_atomic_t gStage = kBeforeRun;

// Appends `text` to `line` within `capacity` (strlen and memcpy are not on the list of
// async-signal-safe calls everywhere; this is).
void Append(char* line, int capacity, int* length, const char* text) {
  while (*text != '\0' && *length < capacity - 1) line[(*length)++] = *text++;
  line[*length] = '\0';
}

const char* SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

bool IsPortDevice(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  for (int i = 0; i < gPorts.count; ++i) {
    if (gPorts.devices[i] == info.st_rdev) return true;
  }
  return false;
}

// Drops what is still queued for the device (a real UART's close would otherwise wait for it,
// up to half a minute with CTS held off), then closes: the kernel drops DTR on the last close.
void ClosePorts() {
  for (int fd = STDERR_FILENO + 1; fd < gPorts.descriptorLimit; ++fd) {
    if (!IsPortDevice(fd)) continue;
    tcflush(fd, TCOFLUSH);
    close(fd);
  }
}

void WriteAll(int fd, const char* text, int length) {
  while (length > 0) {
    const ssize_t n = write(fd, text, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<int>(n);
  }
}

// The line for an interruption at `stage` (without its newline), into `line`: the signal's name
// stands between the two parts (cli/texts/texts.h). The handler takes them already in the output's
// encoding (`forDescriptor`): it writes to the descriptor, past the converting stream.
void ComposeLine(char* line, int capacity, int* length, int stage, int signalNumber,
                 bool forDescriptor) {
  const cli::InterruptParts parts = cli::InterruptLineParts(stage, forDescriptor);
  Append(line, capacity, length, parts.before);
  Append(line, capacity, length, SignalName(signalNumber));
  Append(line, capacity, length, parts.after);
}

void OnSignal(int signalNumber) {
  ClosePorts();
  const int stage = gStage;
  if (stage != kRunEnded) {
    char line[512];
    int length = 0;
    line[0] = '\0';
    if (cli::terminal::LineOpen()) Append(line, sizeof line, &length, "\n");
    ComposeLine(line, sizeof line, &length, stage, signalNumber, true);
    Append(line, sizeof line, &length, "\n");
    WriteAll(gPorts.out, line, length);
  }
  _exit(128 + signalNumber);
}

}  // namespace

bool Install(const std::vector<std::string>& portPaths, int out) {
  gPorts = Ports{};
  for (const std::string& path : portPaths) {
    struct stat info {};
    if (gPorts.count < kMaxPorts && stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
      gPorts.devices[gPorts.count++] = info.st_rdev;
    }
  }
  rlimit limit{};
  gPorts.descriptorLimit = kMaxDescriptors;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kMaxDescriptors) {
    gPorts.descriptorLimit = static_cast<int>(limit.rlim_cur);
  }
  gPorts.out = out;

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // One ending: a second signal waits until the first one's handler has ended the process.
  for (const int blocked : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, blocked);
  for (const int handled : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(handled, &action, nullptr) != 0) return false;
  }
  return true;
}

void SetStage(Stage stage) {
  gStage = stage;
}

std::string Line(int signalNumber) {
  char line[512];
  int length = 0;
  line[0] = '\0';
  ComposeLine(line, sizeof line, &length, gStage, signalNumber, false);
  return line;
}

}  // namespace interrupt
