// What waits for slow readers in the loops of --each and --station: stdout's and stderr's
// backlogs (cli/terminal/terminal.h) and a log FIFO's. Watched for POLLOUT only while something
// waits, flushed when a reader takes more, and given a short, bounded moment at the end.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "cli/event_loop/event_loop.h"
#include "cli/sinks/log_sink.h"

namespace cli::sinks {

class OutputBacklog {
 public:
  // `log`: the log's sink, or nullptr. `dropped`: told how many lines of stdout were dropped,
  // once its reader reads again.
  OutputBacklog(EventLoop& loop, LogSink* log, std::function<void(long dropped)> dropped)
      : loop_(loop), log_(log), dropped_(std::move(dropped)) {}

  // Before each turn of the loop: watches what waits now.
  void Watch();
  void Flush();
  // At the end: flushes for at most `limit`, then gives up on readers that do not read.
  void Final(std::chrono::milliseconds limit);

 private:
  std::vector<int> Waiting() const;

  EventLoop& loop_;
  LogSink* log_;
  std::function<void(long)> dropped_;
  std::vector<EventLoop::Id> watches_;
};

}  // namespace cli::sinks
