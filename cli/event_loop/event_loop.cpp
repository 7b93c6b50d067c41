/*
 * Runs file descriptor watches and one-shot timers on a single poll() per Turn: ready descriptors
 * first, then the timers that are due. Watches and timers draw their ids from one counter, so
 * Remove can take either kind without being told which.
 */
#include "cli/event_loop/event_loop.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace cli {

EventLoop::Id EventLoop::Watch(int fd, short events, std::function<void(short)> handler) {
  const Id id = next_++;
  watches_.emplace(id, WatchEntry{fd, events, std::move(handler)});
  return id;
}

void EventLoop::SetEvents(Id id, short events) {
  const auto found = watches_.find(id);
  if (found != watches_.end()) found->second.events = events;
}

EventLoop::Id EventLoop::At(Time when, std::function<void()> handler) {
  const Id id = next_++;
  timers_.emplace(id, TimerEntry{when, std::move(handler)});
  return id;
}

void EventLoop::Remove(Id id) {
  watches_.erase(id);
  timers_.erase(id);
}

bool EventLoop::Turn(std::optional<Time> until) {
  std::vector<pollfd> fds;
  std::vector<Id> ids;
  for (const auto& [id, watch] : watches_) {
    // A watch with no events is left out of the poll entirely, so not even a hang-up wakes it
    // until SetEvents gives it events again.
    if (watch.events == 0 || watch.fd < 0) continue;
    fds.push_back(pollfd{watch.fd, watch.events, 0});
    ids.push_back(id);
  }
  std::optional<Time> wake = until;
  for (const auto& [id, timer] : timers_) {
    if (!wake || timer.when < *wake) wake = timer.when;
  }
  // With no descriptor and no deadline, poll() would never return.
  if (fds.empty() && !wake) return false;

  int timeoutMs = -1;
  if (wake) {
    // An overdue timer gives zero, since a negative timeout would make poll() wait without limit.
    const auto left = std::max(Clock::duration::zero(), *wake - Clock::now());
    // Rounded up: a wake-up before the deadline would find nothing to do.
    timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  const int ready = poll(fds.data(), fds.size(), timeoutMs);
  if (ready > 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // A handler before this one may have removed it.
      const auto found = watches_.find(ids[i]);
      if (found == watches_.end()) continue;
      // A copy: the handler may remove its own watch.
      const std::function<void(short)> handler = found->second.handler;
      handler(fds[i].revents);
    }
  }
  const Time now = Clock::now();
  std::vector<Id> due;
  for (const auto& [id, timer] : timers_) {
    // Ids are gathered first because handlers may add or remove timers; one added meanwhile waits
    // for the next Turn.
    if (timer.when <= now) due.push_back(id);
  }
  for (const Id id : due) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) continue;
    const std::function<void()> handler = std::move(found->second.handler);
    // Erased before the call, so a timer fires once and its handler must call At to run again.
    timers_.erase(found);
    handler();
  }
  return true;
}

}  // namespace cli
