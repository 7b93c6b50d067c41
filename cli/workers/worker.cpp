#include "cli/workers/worker.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/image_file/image_lines.h"
#include "cli/image_file/image_share.h"
#include "cli/image_file/image_source.h"
#include "cli/one_device/device_run.h"
#include "cli/recording/run_recording.h"
#include "cli/result_log/result_log.h"
#include "cli/signals/signal_owner.h"
#include "cli/store/run_store.h"
#include "cli/workers/report.h"
#include "cli/workers/run_end.h"

namespace cli {
namespace {

void WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the parent is gone; the run goes on to close its port
    done += static_cast<std::size_t>(n);
  }
}

// Nobody reads the reports any more: the parent has ended.
bool ParentGone() {
  pollfd reports{STDOUT_FILENO, POLLOUT, 0};
  return poll(&reports, 1, 0) == 1 && (reports.revents & POLLERR) != 0;
}

void Refused(const std::string& why) {
  std::fprintf(stderr, "q57tm3dl-cli: %s\n", why.c_str());
}

}  // namespace

std::string WorkerRunText(const WorkerRun& w) {
  const nlohmann::json value = {{"run", ToJson(w.run)},  {"context", ToJson(w.context)},
                                {"store", w.store},      {"log_fd", w.logDescriptor},
                                {"log_path", w.logPath}, {"image_fd", w.imageDescriptor}};
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ReadWorkerRun(const std::string& text, WorkerRun* w) {
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object() || !value.contains("run") || !FromJson(value["run"], &w->run) ||
      !value.contains("context") || !FromJson(value["context"], &w->context)) {
    return false;
  }
  w->store = value.value("store", "");
  w->logDescriptor = value.value("log_fd", -1);
  w->logPath = value.value("log_path", "");
  w->imageDescriptor = value.value("image_fd", -1);
  return true;
}

int RunWorker(const WorkerRun& w) {
  if (w.imageDescriptor >= 0) {
    // The image its parent read and checked, as those very bytes.
    const std::string fault = UseSharedImage(w.imageDescriptor);
    if (!fault.empty()) {
      Refused(fault);
      return 2;
    }
  }
  ResultLog log;
  if (w.logDescriptor >= 0) {
    const std::string error = log.Adopt(w.logDescriptor, w.logPath);
    if (!error.empty()) {
      Refused(error);
      return 2;
    }
  }
  // The status line's byte counts; the hash is its parent's, of the same bytes.
  const ImageLines imageLines = MeasureImageLines(ActiveImage(), false);
  DeviceRunSettings settings;
  settings.ports = w.run.candidates;
  settings.warnAboutNonDevices = false;
  settings.imageLines = &imageLines;
  settings.onStatus = [](const Status& status, bool change) {
    WriteLine(StatusReport(status, change, FirmwareSoFar(), OutcomeSoFar()));
  };
  RunRecord record = OnTopOf(w.run, RunDevice(settings), w.context);
  if (UnitRemoved()) {
    CutShort(&record, RunCut::kUnitRemoved, FirmwareSoFar());
  } else if (record.result == RunResult::kInterrupted && StationStopped()) {
    CutShort(&record, RunCut::kStationStopped, record.firmware);
  } else if (record.result == RunResult::kInterrupted && ParentGone()) {
    // Its parent's end (PR_SET_PDEATHSIG) is what stopped the run.
    CutShort(&record, RunCut::kParentGone, record.firmware, record.signalNumber);
  }

  std::optional<LogWriter> line;
  if (log.IsOpen()) line.emplace(log, w.context);
  // For the tests of the race between a worker's own log line and its report: the worker stops
  // right after its line, as a kill would catch it.
  struct StopAfterLine : RecordWriter {
    explicit StopAfterLine(RecordWriter& to) : to_(to) {}
    Written Write(const RunRecord& run) override {
      const Written written = to_.Write(run);
      if (written.done && std::getenv("Q57TM3DL_TEST_STOP_AFTER_LOG") != nullptr) raise(SIGSTOP);
      return written;
    }
    RecordWriter& to_;
  };
  std::optional<StopAfterLine> lineThenStop;
  if (line) lineThenStop.emplace(*line);
  store::RunStore runs;
  std::optional<StoreWriter> row;
  std::string storeError;
  if (!w.store.empty()) {
    // Its siblings may be committing: waits as long as a record would.
    storeError = runs.Open(w.store, false, 5000);
    if (storeError.empty()) row.emplace(runs, w.context);
  }
  Recorded recorded =
      RecordRun(record, lineThenStop ? &*lineThenStop : nullptr, row ? &*row : nullptr);
  if (!storeError.empty()) recorded.row.error = storeError;
  WriteLine(ResultReport(record, recorded.line.done, recorded.line.error, recorded.row.done,
                         recorded.row.error));
  return ExitCodeOf(record);
}

}  // namespace cli
