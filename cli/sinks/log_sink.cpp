/*
 * Gets the results of ended runs into the log when their workers have not done so. Take splits by
 * the kind of log: a FIFO's line goes through the bounded writer, and what the reader has not
 * taken yet is tracked in waiting_; a file's line is appended directly, or queued in unwritten_
 * when that fails. Flush drains the first queue and Retry the second. The two GiveUp methods
 * report what is left in each.
 */
#include "cli/sinks/log_sink.h"

#include <algorithm>
#include <cstring>

#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"

namespace cli::sinks {
namespace {

constexpr std::size_t kFifoBacklog = 1 << 20;

}  // namespace

LogSink::LogSink(ResultLog& log, LogImage image, std::function<void(const events::Event&)> emit)
    : log_(log), image_(std::move(image)), emit_(std::move(emit)) {
  // For a file fifo_ stays unopened, and Take relies on that to choose its path.
  if (!log_.IsFile()) fifo_.Open(log_.Descriptor(), kFifoBacklog);
}

// Final, unlike Keep: lost_ is never reset, so LinesLost() stays true from here on.
void LogSink::Lost(const events::Ended& ended, const std::string& reason) {
  lost_ = true;
  terminal::PrintError(LogLineNotWritten(log_.Path(), ended.slot, reason));
  emit_(events::LostRun<events::LogLineLost>(ended, log_.Path(), reason));
}

// A file's line waits for the log to take it again, ahead of later ones.
void LogSink::Keep(const events::Ended& ended, const std::string& reason) {
  unwritten_.push_back(ended.outcome);
  trouble_ = reason;
  terminal::PrintError(LogLineWaits(log_.Path(), ended.slot, reason));
  emit_(events::LostRun<events::LogLineLost>(ended, log_.Path(), reason));
}

// Writes from the front and stops at the first failure, which keeps the order. With three lines
// waiting and the second failing, the first is removed, two stay queued and the result is false.
bool LogSink::Retry() {
  std::size_t written = 0;
  while (!unwritten_.empty()) {
    if (!log_.Append(unwritten_.front(), image_)) {
      trouble_ = std::strerror(log_.AppendError());
      return false;
    }
    unwritten_.pop_front();
    ++written;
  }
  if (written > 0)
    terminal::PrintError(LogTakesLinesAgain(log_.Path(), static_cast<long>(written)));
  trouble_.clear();
  return true;
}

bool LogSink::Waits(const std::string& runId) const {
  return std::any_of(unwritten_.begin(), unwritten_.end(),
                     [&runId](const RunOutcome& o) { return o.runId == runId; });
}

void LogSink::Take(const events::Event& event) {
  const auto* ended = std::get_if<events::Ended>(&event);
  if (ended == nullptr || ended->logged) return;
  if (!ended->logError.empty()) {
    // Its worker could not write it: it waits here (workers write only to a file).
    if (log_.IsFile()) {
      Keep(*ended, ended->logError);
    } else {
      Lost(*ended, ended->logError);
    }
    return;
  }
  if (fifo_.IsOpen()) {
    const std::string line = ResultLog::Line(ended->outcome, image_) + "\n";
    const std::size_t before = fifo_.BacklogSize();
    if (!fifo_.Write(line)) {
      Lost(*ended, fifo_.Closed() ? std::strerror(EPIPE) : LogReaderBehind());
      return;
    }
    // Only the part still queued is tracked: if the backlog was empty and the reader took 140 of
    // 200 bytes, 60 are noted for this run.
    const std::size_t queued = fifo_.BacklogSize() - before;
    if (queued > 0) waiting_.push_back(Waiting{queued, *ended});
    return;
  }
  // Behind the lines that wait, in their order.
  if (!Retry() || !log_.Append(ended->outcome, image_)) {
    // The error may come from an older line: when Retry fails, this one is not attempted and
    // queues behind it.
    Keep(*ended, std::strerror(log_.AppendError()));
  }
}

int LogSink::BackloggedDescriptor() const {
  return fifo_.Backlogged() ? fifo_.Descriptor() : -1;
}

// Charges the bytes written to the oldest lines first: with 100 and 80 waiting, 150 written
// removes the first and leaves 30 of the second.
void LogSink::Flush() {
  const std::size_t before = fifo_.BacklogSize();
  fifo_.Flush();
  std::size_t written = before - fifo_.BacklogSize();
  while (written > 0 && !waiting_.empty()) {
    const std::size_t part = std::min(written, waiting_.front().bytes);
    waiting_.front().bytes -= part;
    written -= part;
    if (waiting_.front().bytes == 0) waiting_.pop_front();
  }
  if (fifo_.Closed()) GiveUpBacklog();
}

void LogSink::GiveUpUnwritten() {
  for (const RunOutcome& outcome : unwritten_) {
    terminal::PrintError(LogLineNotWritten(log_.Path(), outcome.slot, trouble_));
  }
}

// The queue is emptied by the swap before Lost emits events, so nothing those events trigger can
// disturb the loop.
void LogSink::GiveUpBacklog() {
  std::deque<Waiting> waiting;
  waiting.swap(waiting_);
  for (const Waiting& line : waiting) {
    Lost(line.ended, fifo_.Closed() ? std::strerror(EPIPE) : LogReaderBehind());
  }
}

}  // namespace cli::sinks
