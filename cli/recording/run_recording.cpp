/*
 * Hands one run to the line's writer and then to the row's; a failed line does not stop the row,
 * and each result is reported apart.
 */
#include "cli/recording/run_recording.h"

#include <cstring>

namespace cli {

Recorded RecordRun(const RunRecord& run, RecordWriter* line, RecordWriter* row) {
  Recorded recorded;
  if (line != nullptr) recorded.line = line->Write(run);
  if (row != nullptr) recorded.row = row->Write(run);
  return recorded;
}

Written LogWriter::Write(const RunRecord& run) {
  Written written;
  written.done = log_.Append(run, context_);
  if (!written.done) written.error = std::strerror(log_.AppendError());
  return written;
}

// Record returns an error text, and an empty one counts as stored.
Written StoreWriter::Write(const RunRecord& run) {
  Written written;
  written.error = store_.Record(run, context_);
  written.done = written.error.empty();
  return written;
}

}  // namespace cli
