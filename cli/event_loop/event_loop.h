// The one loop of --each and --station. Every source registers once: a descriptor with the
// handler to run when it is ready (the folder watch, a probe, a worker's reports and its exit,
// the signals' wake-up, stdout or a log FIFO with bytes waiting), and timers (a probe's deadline,
// the next probe, the screen's redraw). A turn waits in poll() for the first of them, so nothing
// ticks while nothing happens.
//
// Handlers may register and remove sources, their own included, while the loop dispatches.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace cli {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;
  using Id = long;

  // Watches `fd` for `events` (POLLIN, POLLOUT; 0 pauses it); `handler` gets the revents.
  Id Watch(int fd, short events, std::function<void(short revents)> handler);
  void SetEvents(Id id, short events);
  // A timer that runs `handler` once, at `when` or soon after.
  Id At(Time when, std::function<void()> handler);
  // Removes a watch or a timer; nothing for an id that has gone.
  void Remove(Id id);

  // Waits for the first ready source or due timer (at most until `until`, when given) and runs
  // the handlers of everything ready. False when there is nothing to wait for.
  bool Turn(std::optional<Time> until = std::nullopt);

 private:
  struct WatchEntry {
    int fd;
    short events;
    std::function<void(short)> handler;
  };
  struct TimerEntry {
    Time when;
    std::function<void()> handler;
  };

  Id next_ = 1;
  std::map<Id, WatchEntry> watches_;
  std::map<Id, TimerEntry> timers_;
};

}  // namespace cli
