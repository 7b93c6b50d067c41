// The result log as a sink: the line of every run whose worker did not write it (a worker that
// vanished, or any run when the log is a FIFO, which only this process writes, never blocking:
// a reader that stalls gets a bounded backlog). A line that cannot be written is said on stderr
// and as an event, and the exit code tells it.
#pragma once

#include <deque>
#include <functional>

#include "cli/events/events.h"
#include "cli/result_log/result_log.h"
#include "cli/terminal/bounded_writer.h"

namespace cli::sinks {

class LogSink : public events::Sink {
 public:
  LogSink(ResultLog& log, LogImage image, std::function<void(const events::Event&)> emit);
  void Take(const events::Event& event) override;

  // Some run has no line in the log.
  bool LinesLost() const { return lost_; }
  // A FIFO's backlog: poll the descriptor for POLLOUT and Flush(); -1 when nothing waits.
  int BackloggedDescriptor() const;
  void Flush();
  // At the end: the lines still waiting for the reader are lost, each said as such.
  void GiveUpBacklog();

 private:
  void Lost(const events::Ended& ended, const std::string& reason);

  // A line in the FIFO's backlog: how many of its bytes wait, and whose it is.
  struct Waiting {
    std::size_t bytes;
    events::Ended ended;
  };

  ResultLog& log_;
  LogImage image_;
  std::function<void(const events::Event&)> emit_;
  BoundedWriter fifo_;  // for a log that is no file
  std::deque<Waiting> waiting_;
  bool lost_ = false;
};

}  // namespace cli::sinks
