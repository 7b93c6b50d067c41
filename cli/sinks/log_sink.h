// The result log as a sink: the line of every run whose worker did not write it (a worker that
// vanished, or any run when the log is a FIFO, which only this process writes, never blocking:
// a reader that stalls gets a bounded backlog). A line that cannot be written is said on stderr
// and as an event; a file's line then waits here, and Retry writes it once the log takes lines
// again (a disk with room again). What is still missing at the end, the exit code tells.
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
  bool LinesLost() const { return lost_ || !unwritten_.empty(); }
  // Writes the lines that wait; true when none waits any more.
  bool Retry();
  // Lines that wait for the log, and why the last could not be written.
  long LinesWaiting() const { return static_cast<long>(unwritten_.size()); }
  const std::string& Trouble() const { return trouble_; }
  // The run waits for the log (its line is not in it yet).
  bool Waits(const std::string& runId) const;
  // A FIFO's backlog: poll the descriptor for POLLOUT and Flush(); -1 when nothing waits.
  int BackloggedDescriptor() const;
  void Flush();
  // At the end: the lines still waiting for the reader are lost, each said as such.
  void GiveUpBacklog();
  // At the end: the file's lines that still wait are said as missing.
  void GiveUpUnwritten();

 private:
  void Lost(const events::Ended& ended, const std::string& reason);
  void Keep(const events::Ended& ended, const std::string& reason);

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
  std::deque<RunOutcome> unwritten_;  // a file's lines that wait for room
  std::string trouble_;
  bool lost_ = false;
};

}  // namespace cli::sinks
