/*
 * Gives slow readers their pending output without blocking the event loop. Waiting gathers the
 * backlogged descriptors, Watch registers them for one turn, and Flush writes what they accept.
 */
#include "cli/sinks/output_backlog.h"

#include <poll.h>

#include "cli/terminal/terminal.h"

namespace cli::sinks {

std::vector<int> OutputBacklog::Waiting() const {
  std::vector<int> fds = terminal::BackloggedDescriptors();
  if (log_ != nullptr && log_->BackloggedDescriptor() >= 0) {
    fds.push_back(log_->BackloggedDescriptor());
  }
  return fds;
}

// Earlier watches go first; a drained descriptor left registered for POLLOUT would keep waking the
// loop.
void OutputBacklog::Watch() {
  for (const EventLoop::Id id : watches_) loop_.Remove(id);
  watches_.clear();
  for (const int fd : Waiting()) {
    watches_.push_back(loop_.Watch(fd, POLLOUT, [this](short) { Flush(); }));
  }
}

void OutputBacklog::Flush() {
  terminal::FlushBacklog();
  if (log_ != nullptr) log_->Flush();
  const long dropped = terminal::TakeDropped();
  if (dropped > 0 && dropped_) dropped_(dropped);
}

void OutputBacklog::Final(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + limit;
  for (;;) {
    Flush();
    std::vector<pollfd> fds;
    for (const int fd : Waiting()) fds.push_back(pollfd{fd, POLLOUT, 0});
    // Rounded up, so 0.4 ms left still polls for 1 ms instead of ending early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (fds.empty() || left.count() <= 0) return;
    poll(fds.data(), fds.size(), static_cast<int>(left.count()));
  }
}

}  // namespace cli::sinks
