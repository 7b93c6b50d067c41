// q57sim: the Q-57TM3 on a pseudo-terminal (or on a pseudo-terminal path it is given).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/string_table.h"
#include "sim/device.h"
#include "sim/options.h"
#include "sim/srecord.h"

namespace {

using q57sim::Millis;

constexpr std::uint64_t kMaxFlatImageBytes = std::uint64_t{1} << 28;
// How long a hang-up waits for bytes before it that the host does not take.
constexpr Millis kHangupDrainMs = 1000;

// Readable once a signal has been noted: the loop polls it beside the line, so no wait outlasts
// a signal, however it falls between the loop's looks.
int gWake[2] = {-1, -1};
void WakeTheLoop() {
  const int savedErrno = errno;
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = write(gWake[1], &wake, 1);  // a full pipe is readable
  errno = savedErrno;
}

void DrainWakes() {
  char bytes[64];
  while (read(gWake[0], bytes, sizeof bytes) > 0) {
  }
}

volatile sig_atomic_t gStop = 0;
void OnSignal(int) {
  gStop = 1;
  WakeTheLoop();
}

// SIGUSR1 switches the unit off, SIGUSR2 on. The handler notes each as it runs; the loop applies
// them in that order.
constexpr int kMaxWaitingSwitches = 64;
volatile sig_atomic_t gSwitchOn[kMaxWaitingSwitches];
volatile sig_atomic_t gSwitchesAsked = 0;
void OnPowerSignal(int signal) {
  gSwitchOn[gSwitchesAsked % kMaxWaitingSwitches] = signal == SIGUSR2;
  gSwitchesAsked = gSwitchesAsked + 1;
  WakeTheLoop();
}

// The paced line (--pace): a token bucket of line time. The host may be this many bytes ahead of
// the wire (44 ms): enough to ride out a late wake-up under load without losing line time.
constexpr double kPaceBurst = 512;
// Once the host has emptied the bucket, the device reads again when it holds this much (22 ms of
// line): a busy line costs a wake-up per chunk, not one per millisecond.
constexpr double kPaceChunk = 256;

// Until the host opens the slave of our own pseudo-terminal, its master reports a hang-up to every
// poll. The open is awaited with inotify (IN_OPEN on the slave); where no watch can be made (the
// user's inotify instances are all taken), the loop looks again every 10 ms instead.
class HostOpenWatch {
 public:
  HostOpenWatch() = default;
  ~HostOpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  HostOpenWatch(const HostOpenWatch&) = delete;
  HostOpenWatch& operator=(const HostOpenWatch&) = delete;

  void Start(const char* slave) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, slave, IN_OPEN) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  // -1 without a watch.
  int Descriptor() const { return fd_; }
  // Forgets the opens seen so far: the look that follows covers them.
  void Drain() const {
    alignas(inotify_event) char events[4096];
    while (fd_ >= 0 && read(fd_, events, sizeof events) > 0) {
    }
  }

 private:
  int fd_ = -1;
};

// How many times as fast as the real clock the device's runs: 1, except in a build with tests,
// where Q57_TEST_CLOCK_SCALE=N (a whole number up to 100) speeds it up as it does the front end's
// (serial/clock_posix.h): every delay, stall and power timer, and the paced line, pass N times
// sooner.
Millis TimeScale() {
#ifdef Q57_SIM_TEST_SCALE
  static const Millis scale = [] {
    const char* text = std::getenv("Q57_TEST_CLOCK_SCALE");
    if (text == nullptr) return Millis{1};
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 1 && value <= 100 ? Millis{value} : Millis{1};
  }();
  return scale;
#else
  return 1;
#endif
}

Millis NowMs() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  return duration_cast<microseconds>(steady_clock::now() - start).count() * TimeScale() / 1000;
}

// A wait of the device's clock on the real one, rounded up.
int RealMs(Millis deviceMs) {
  return static_cast<int>((deviceMs + TimeScale() - 1) / TimeScale());
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool SetRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  cfsetispeed(&settings, B115200);
  cfsetospeed(&settings, B115200);
  settings.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Unix98 pseudo-terminal slaves have the majors 136 to 143. Anything else could be a real
// serial line, which the simulator never touches.
bool IsPseudoTerminalSlave(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned int majorNumber = major(info.st_rdev);
  return majorNumber >= 136 && majorNumber <= 143;
}

class Server {
 public:
  Server(const q57sim::ProgramOptions& options)
      : options_(options), device_(options.device, NowMs()) {}

  int Run(int fd, const HostOpenWatch& openWatch);

 private:
  void SaveReport();
  void Log(const std::string& text) {
    if (options_.verbose) std::fprintf(stderr, "q57sim: %s\n", text.c_str());
  }
  void LogNews();
  void TakePowerSignals(Millis now);
  // Logs the switchings since the last look and writes the report; true when they left the unit
  // off.
  bool TakePowerNews();

  const q57sim::ProgramOptions& options_;
  q57sim::Device device_;
  std::size_t loggedCommands_ = 0;
  std::size_t loggedBadLines_ = 0;
  std::size_t loggedPowerEvents_ = 1;  // the state at the start is not news
  int switchesTaken_ = 0;
};

void Server::SaveReport() {
  if (!options_.report.empty() && !WriteFileAtomically(options_.report, device_.ReportJson())) {
    std::fprintf(stderr, "q57sim: cannot write the report to %s\n", options_.report.c_str());
  }
  if (!options_.imageOut.empty()) {
    const auto& image = device_.Image();
    if (!image.Empty() && std::uint64_t{image.Highest()} - image.Lowest() >= kMaxFlatImageBytes) {
      std::fprintf(stderr, "q57sim: the memory image spans more than 256 MiB; not written\n");
      return;
    }
    const auto flat = q57sim::FlatImage(image);
    if (!WriteFileAtomically(options_.imageOut, std::string(flat.begin(), flat.end()))) {
      std::fprintf(stderr, "q57sim: cannot write the image to %s\n", options_.imageOut.c_str());
    }
  }
}

void Server::LogNews() {
  if (!options_.verbose) return;
  const auto& commands = device_.Commands();
  for (; loggedCommands_ < commands.size(); ++loggedCommands_) {
    const auto& command = commands[loggedCommands_];  // masked by the device
    Log("command \"" + command.text + "\" -> " +
        (command.reply.empty() ? "(nothing)" : command.reply));
  }
  const auto& bad = device_.BadLines();
  if (bad.size() < loggedBadLines_) loggedBadLines_ = 0;  // a new download session
  for (; loggedBadLines_ < bad.size(); ++loggedBadLines_) {
    Log("bad line " + std::to_string(bad[loggedBadLines_].number) + ": " +
        bad[loggedBadLines_].reason);
  }
}

void Server::TakePowerSignals(Millis now) {
  while (switchesTaken_ != gSwitchesAsked) {
    const bool on = gSwitchOn[switchesTaken_ % kMaxWaitingSwitches] != 0;
    ++switchesTaken_;
    device_.SwitchPower(on, now, on ? "SIGUSR2" : "SIGUSR1");
  }
}

bool Server::TakePowerNews() {
  const auto& events = device_.PowerEvents();
  if (loggedPowerEvents_ == events.size()) return false;
  for (; loggedPowerEvents_ < events.size(); ++loggedPowerEvents_) {
    const auto& event = events[loggedPowerEvents_];
    Log(std::string("power ") + (event.on ? "on" : "off") + " (" + event.cause + ")");
  }
  SaveReport();
  return !device_.PoweredOn();
}

int Server::Run(int fd, const HostOpenWatch& openWatch) {
  const bool ownPty = options_.tty.empty();
  // A pty master reports POLLHUP while no process has the slave open (on some kernels before the
  // first open too).
  bool hostOpen = !ownPty;
  int completionsSeen = 0;
  std::string pending;  // due bytes the line has not taken yet
  bool hangup = false;
  Millis hangupAt = -1;
  double tokens = 0;
  bool refilling = true;  // the bucket was emptied and is not yet back at a chunk
  Millis lastRefill = NowMs();
  // Line time up to `at`. The bucket is refilled again just before each read, so that time spent
  // full in a wait is never credited after the read (the line once took 1024 bytes at once).
  const auto refill = [&](Millis at) {
    tokens = std::min(kPaceBurst, tokens + static_cast<double>(at - lastRefill) *
                                               q57sim::kLineBytesPerSecond / 1000.0);
    lastRefill = at;
    if (tokens >= kPaceChunk) refilling = false;
  };

  // The signal handlers only take note and wake the loop (gWake); no wait below lasts over
  // 200 ms.
  int exitCode = 0;
  if (!device_.PoweredOn()) Log("power off at the start");
  while (!gStop) {
    Millis now = NowMs();
    TakePowerSignals(now);
    device_.Advance(now);
    // Bytes due before the power went are lost with it.
    if (TakePowerNews()) pending.clear();
    for (const auto& item : device_.TakeDue(now)) {
      if (item.byte == q57sim::kHangupItem) {
        hangup = true;
        break;
      }
      pending += static_cast<char>(item.byte);
    }
    if (!pending.empty() && hostOpen) {
      const ssize_t written = write(fd, pending.data(), pending.size());
      if (written > 0) pending.erase(0, static_cast<std::size_t>(written));
    }
    if (hangup && hangupAt < 0) hangupAt = now;
    if (hangup && (pending.empty() || now - hangupAt >= kHangupDrainMs)) {
      Log("hanging up as told");
      break;
    }
    LogNews();
    if (device_.Completions() > completionsSeen) {
      completionsSeen = device_.Completions();
      Log("completion acknowledged");
      SaveReport();
      if (options_.exitAfterCompletion) break;
    }

    if (options_.pace) refill(now);
    // A stalled device reads nothing: what the host writes piles up in the pseudo-terminal until
    // its writes block.
    const bool mayRead = (!options_.pace || !refilling) && device_.TakesInput(now);

    Millis timeout = 200;
    if (auto wake = device_.NextWake())
      timeout = std::min(timeout, std::max<Millis>(0, *wake - now));
    if (options_.pace && refilling) {
      timeout = std::min<Millis>(
          timeout,
          static_cast<Millis>((kPaceChunk - tokens) * 1000.0 / q57sim::kLineBytesPerSecond) + 1);
    }
    if (!pending.empty()) timeout = std::min<Millis>(timeout, 5);

    if (!hostOpen) {
      openWatch.Drain();
      pollfd probe{fd, 0, 0};
      if (poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP)) {
        // POLLHUP stays set until the host opens the slave: wait for the open.
        constexpr Millis kLookAgainMs = 10;
        pollfd waits[2] = {{openWatch.Descriptor(), POLLIN, 0}, {gWake[0], POLLIN, 0}};
        const int wait = RealMs(timeout);
        poll(waits, 2, openWatch.Descriptor() >= 0 ? wait : std::min<int>(wait, kLookAgainMs));
        // A signal noted after this goes on waking the next wait.
        if (waits[1].revents & POLLIN) DrainWakes();
        continue;
      }
      hostOpen = true;
      Log("host opened the port");
      continue;
    }
    pollfd waits[2] = {
        {fd, static_cast<short>((mayRead ? POLLIN : 0) | (pending.empty() ? 0 : POLLOUT)), 0},
        {gWake[0], POLLIN, 0}};
    const pollfd& watch = waits[0];
    const int ready = poll(waits, 2, RealMs(timeout));
    if (ready > 0 && (waits[1].revents & POLLIN)) DrainWakes();
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("q57sim: poll");
      exitCode = 1;
      break;
    }
    now = NowMs();
    TakePowerSignals(now);
    if (TakePowerNews()) pending.clear();
    bool closed = (watch.revents & (POLLHUP | POLLERR)) != 0 && !(watch.revents & POLLIN);
    if (mayRead && (watch.revents & POLLIN)) {
      std::uint8_t buffer[4096];
      std::size_t want = sizeof buffer;
      if (options_.pace) {
        refill(now);
        want = static_cast<std::size_t>(tokens);
      }
      const ssize_t got = read(fd, buffer, want);
      if (got > 0) {
        if (options_.pace) {
          tokens -= static_cast<double>(got);
          if (tokens < 1.0) refilling = true;
        }
        // A switching asked for before these bytes were written applies to them.
        TakePowerSignals(now);
        device_.Receive(buffer, static_cast<std::size_t>(got), now);
        if (TakePowerNews()) pending.clear();
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed = true;
      }
    }
    if (closed) {
      Log("host closed the port");
      device_.HostClosed(now);
      pending.clear();
      LogNews();
      const bool leave =
          !ownPty || options_.onClose == q57sim::CloseAction::kFirst ||
          (options_.onClose == q57sim::CloseAction::kAfterDownload && device_.EverInDownloadMode());
      if (leave) break;
      hostOpen = false;
    }
  }
  LogNews();
  SaveReport();
  close(fd);
  return exitCode;
}

std::string DefaultAccessCode() {
  char text[TEXT_CAPACITY];
  const int length = LoadText(STR_CMD_DOWNLOAD_MODE, text, TEXT_CAPACITY);
  const std::string command(text, static_cast<std::size_t>(std::max(length, 0)));
  if (command.rfind("at#dl", 0) != 0) return {};
  return command.substr(5);
}

}  // namespace

int main(int argc, char** argv) {
  NowMs();  // the device's clock, and its power-on delay, count from here
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = q57sim::ParseCommandLine(args, DefaultAccessCode());
  if (!parsed.ok) {
    std::fprintf(stderr, "q57sim: %s\n", parsed.error.c_str());
    return 2;
  }
  const q57sim::ProgramOptions& options = parsed.options;
  if (options.help) {
    std::fputs(q57sim::HelpText().c_str(), stdout);
    return 0;
  }
  if (options.device.accessCode.size() != 10) {
    std::fprintf(stderr, "q57sim: the build gives no access code; use --access-code\n");
    return 2;
  }

  if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("q57sim: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction power {};
  power.sa_handler = OnPowerSignal;
  sigemptyset(&power.sa_mask);
  sigaddset(&power.sa_mask, SIGUSR1);
  sigaddset(&power.sa_mask, SIGUSR2);
  sigaction(SIGUSR1, &power, nullptr);
  sigaction(SIGUSR2, &power, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int fd = -1;
  const bool ownPty = options.tty.empty();
  if (ownPty) {
    fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
      std::perror("q57sim: cannot open a pseudo-terminal");
      return 1;
    }
    const char* slave = ptsname(fd);
    if (slave == nullptr || !SetRaw(fd)) {
      std::perror("q57sim: cannot set up the pseudo-terminal");
      return 1;
    }
    std::printf("PTY %s\n", slave);
  } else {
    if (!IsPseudoTerminalSlave(options.tty)) {
      std::fprintf(stderr, "q57sim: --tty: %s is not a pseudo-terminal (only those are served)\n",
                   options.tty.c_str());
      return 2;
    }
    fd = open(options.tty.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || !SetRaw(fd)) {
      std::fprintf(stderr, "q57sim: cannot open %s: %s\n", options.tty.c_str(),
                   std::strerror(errno));
      return 1;
    }
    std::printf("TTY %s\n", options.tty.c_str());
  }
  std::fflush(stdout);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  HostOpenWatch openWatch;
  if (ownPty) openWatch.Start(ptsname(fd));
  Server server(options);
  return server.Run(fd, openWatch);
}
