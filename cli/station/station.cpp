#include "cli/station/station.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>

#include "cli/cli_version.h"
#include "cli/dashboard/dashboard_server.h"
#include "cli/event_loop/event_loop.h"
#include "cli/events/events.h"
#include "cli/events/slot_board.h"
#include "cli/metrics/station_metrics.h"
#include "cli/options/options.h"
#include "cli/signals/signal_owner.h"
#include "cli/sinks/json_sink.h"
#include "cli/sinks/line_sink.h"
#include "cli/sinks/output_backlog.h"
#include "cli/sinks/record_sinks.h"
#include "cli/sinks/screen_sink.h"
#include "cli/station/event_state.h"
#include "cli/station/folder_look.h"
#include "cli/station/port_identity.h"
#include "cli/station/port_probe.h"
#include "cli/station/slot.h"
#include "cli/station/slot_table.h"
#include "cli/station/station_lock.h"
#include "cli/station/station_slot.h"
#include "cli/station/store_watch.h"
#include "cli/views/station_texts.h"
#include "cli/store/line_store.h"
#include "cli/store/log_import.h"
#include "cli/store/store_texts.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"
#include "cli/workers/run_end.h"
#include "cli/workers/worker_pool.h"
#include "cli/sinks/yield_sink.h"

namespace cli {
namespace {

using station::Clock;
using station::Time;

// What stdout, stderr or a log FIFO may hold for a reader that does not keep up.
constexpr std::size_t kOutputBacklog = 1 << 20;
// How long the last lines may wait for a slow reader when the station ends.
constexpr auto kFinalFlush = std::chrono::milliseconds(250);
// The station's own writes to the store never wait for another writer's lock: what meets one
// waits in the station, not its loop, and is tried again every kLockRetry; a run's end is said to
// wait once it has waited kStoreLockBound (what the loop itself used to wait for each write). The
// last try at the end may wait that long for the lock.
constexpr auto kStoreLockBound = std::chrono::milliseconds(200);
constexpr auto kLockRetry = std::chrono::milliseconds(20);
// Runs and lines that wait for the store or the log longer are tried again this often.
constexpr auto kRecordRetry = std::chrono::seconds(1);

double SecondsBetween(Time from, Time to) {
  return std::chrono::duration<double>(to - from).count();
}

class Station : public station::SlotHost {
 public:
  explicit Station(const StationSettings& settings)
      : settings_(settings),
        pool_(loop_, settings),
        storeWatch_(loop_, settings.store, settings.uploader,
                    [this](const events::Event& e) { Emit(e); }),
        folder_(loop_,
                {[this](const station::SlotActions& actions, Time now) { Apply(actions, now); },
                 [this] { return FolderGone(); }}) {}

  int Run() {
    start_ = Clock::now();
    if (!settings_.folder.empty()) {
      const std::string error = folder_.Open(settings_.folder);
      if (!error.empty()) {
        terminal::PrintError("q57tm3dl-cli: " + error);
        return 2;
      }
    }
    std::vector<station::StationLock> portLocks(settings_.ports.size());
    for (std::size_t i = 0; i < settings_.ports.size(); ++i) {
      const std::string error =
          station::LockPort(settings_.ports[i], &portLocks[i], CurrentLanguage());
      if (!error.empty()) {
        terminal::PrintError("q57tm3dl-cli: " + error);
        return 2;
      }
    }
    terminal::UseBoundedOutput(kOutputBacklog);
    if (const std::string error = SetUpSinks(); !error.empty()) {
      terminal::PrintError("q57tm3dl-cli: " + error);
      return 2;
    }
    RecoverRuns();

    events::StationStarted started;
    started.folder = settings_.folder;
    started.ports = static_cast<int>(settings_.ports.size());
    started.context = settings_.context;
    started.recordsTotal = settings_.recordsTotal;
    started.dashboard = settings_.dashboardUrl;
    started.labelled = settings_.labels.order;
    Emit(started);

    loop_.Watch(WakeDescriptor(), POLLIN, [this](short) { HandleSignals(); });
    storeWatch_.Start();
    const Time now = Clock::now();
    for (std::size_t i = 0; i < settings_.ports.size(); ++i) {
      const std::string& port = settings_.ports[i];
      station::StationSlot& slot = AddSlot(port, port, station::Source::kFixedPort, now);
      slot.TakeLock(std::move(portLocks[i]));
      slot.Schedule();
    }
    folder_.Start(now);
    HandleSignals();  // one that came before the loop

    while (!(stopping_ && pool_.Live() == 0)) {
      WatchOutput();
      loop_.Turn();
    }

    const int lastSignal = SecondInterrupt() != 0 ? SecondInterrupt() : stopSignal_;
    const int exitCode = lastSignal != 0 ? InterruptExitCode(lastSignal) : 1;
    if (stopSignal_ == 0 && folderGone_) {
      terminal::PrintError("q57tm3dl-cli: " + settings_.folder + ": " +
                           views::Say(views::StationText::kFolderRemoved));
    }
    events::Stopped stopped;
    stopped.reason = stopReason_;
    stopped.signalNumber = stopSignal_;
    stopped.exitCode = exitCode;
    stopped.tally = board_.tally();
    stopped.seconds = SecondsBetween(start_, Clock::now());
    // Lines a log FIFO's reader has not taken by now are lost, and said so before the tally;
    // a slow reader gets a moment for the last lines, one that has stopped does not stop the end.
    output_->Final(kFinalFlush);
    if (settings_.store != nullptr) {
      settings_.store->SetLockWait(static_cast<int>(kStoreLockBound.count()));
    }
    records_->Finish([this] { UpdateRecording(); });
    storeWatch_.Finish();
    stopped.tally = board_.tally();
    Emit(stopped);
    if (dashboard_) dashboard_->Finish(Clock::now() + kFinalFlush);
    output_->Final(kFinalFlush);
    return exitCode;
  }

 private:
  std::string SetUpSinks() {
    fanout_.Add(&board_);
    yield_ = std::make_unique<yield::YieldSink>(settings_.suspectAfter,
                                                [this](const events::Event& e) { Emit(e); });
    if (settings_.dashboardSocket >= 0) {
      char host[256] = "";
      gethostname(host, sizeof host - 1);
      dashboard_ = std::make_unique<dashboard::DashboardServer>(
          loop_, board_, host, settings_.dashboardHostNames,
          [this](const events::Event& e) { Emit(e); });
      if (std::string error = dashboard_->Start(settings_.dashboardSocket); !error.empty()) {
        return error;
      }
      fanout_.Add(dashboard_.get());
      metrics_ =
          std::make_unique<metrics::StationMetrics>(board_, Q57_CLI_VERSION_TEXT, &yield_->watch());
      fanout_.Add(metrics_.get());
      dashboard_->ServeMetrics([this](int watching) { return metrics_->Text(watching); });
    }
    switch (settings_.output) {
      case StationOutput::kScreen:
        screen_ = std::make_unique<sinks::ScreenSink>(board_, start_);
        fanout_.Add(screen_.get());
        break;
      case StationOutput::kLines:
        lines_ = std::make_unique<sinks::LineSink>();
        fanout_.Add(lines_.get());
        break;
      case StationOutput::kJson:
        json_ = std::make_unique<sinks::JsonSink>();
        fanout_.Add(json_.get());
        break;
    }
    records_ = std::make_unique<sinks::RecordSinks>(fanout_, settings_.log, settings_.store,
                                                    settings_.context);
    // Last: every sink has a run's end before what the watch makes of it.
    fanout_.Add(yield_.get());
    output_ = std::make_unique<sinks::OutputBacklog>(loop_, records_->log(), [this](long dropped) {
      events::OutputDropped event;
      event.what = "stdout";
      event.count = dropped;
      Emit(event);
    });
    return {};
  }

  // The runs of the log the store lacks (a worker and its station killed between its line and
  // its commit), and the runs whose start is recorded and whose end never came: both found at
  // the start, before any unit.
  void RecoverRuns() {
    store::RunStore* runs = settings_.store;
    if (runs == nullptr) return;
    // A long log takes a while to bring in: a signal ends it (and then the station).
    runs->database().StopWhen([] { return PendingInterrupt() != 0; });
    std::string error;
    if (settings_.log != nullptr && settings_.log->IsFile()) {
      const long brought =
          store::RecordMissingLogLines(*runs, settings_.log->Path(), settings_.context, &error);
      if (brought > 0) {
        terminal::PrintError("q57tm3dl-cli: " +
                             store::LogRunsRecorded(settings_.log->Path(), brought));
      }
    }
    if (error.empty()) {
      const long ended = runs->EndRunsWithoutEnd(settings_.context.station, &error);
      if (ended > 0) terminal::PrintError("q57tm3dl-cli: " + store::RunsWithoutEnd(ended));
    }
    runs->database().StopWhen({});
    if (!error.empty() && PendingInterrupt() == 0) {
      terminal::PrintError("q57tm3dl-cli: " + store::CannotOpenStore(runs->Path(), error));
    }
    runs->SetLockWait(0);
    records_->store()->SayLockedAfter(kStoreLockBound);
  }

  // --- recording: the log and the store ---------------------------------------------------------

  // The runs and lines that wait are tried again; whether units are taken follows.
  void RetryRecords() {
    records_->Retry();
    UpdateRecording();
  }

  // Units are taken while the log or the store can record their runs. Told as an event whenever
  // it changes; slots waiting for a unit say why they take none; runs and lines that wait are
  // tried again on a timer until they are in.
  void UpdateRecording() {
    events::Recording now;
    sinks::LogSink* logSink = records_->log();
    sinks::StoreSink* storeSink = records_->store();
    now.storeWaiting = storeSink ? storeSink->Waiting() : 0;
    now.logWaiting = logSink ? logSink->LinesWaiting() : 0;
    const bool logRecords = logSink != nullptr && now.logWaiting == 0;
    const bool storeRecords = storeSink != nullptr && now.storeWaiting == 0;
    now.takingUnits = logRecords || storeRecords;
    if (!now.takingUnits) {
      std::string why;
      if (logSink) why = "log: " + logSink->Trouble();
      if (storeSink) why += (why.empty() ? "store: " : "; store: ") + storeSink->Trouble();
      now.reason = why;
    }
    const events::Recording before = board_.recording();
    const bool changed = now.takingUnits != before.takingUnits ||
                         now.storeWaiting != before.storeWaiting ||
                         now.logWaiting != before.logWaiting || now.reason != before.reason;
    if (changed) {
      Emit(now);
      if (now.takingUnits != before.takingUnits || now.reason != before.reason) {
        for (auto& slot : slots_) slot->RecordingChanged(now.takingUnits);
      }
    }
    ScheduleRetry();
  }

  // What waits for the log or the store is tried again: soon while a write that met a lock has
  // waited less than the bound, or the store catches up on many, else every kRecordRetry.
  void ScheduleRetry() {
    const sinks::LogSink* logSink = records_->log();
    const sinks::StoreSink* storeSink = records_->store();
    if (!(logSink && logSink->LinesWaiting() > 0) && !(storeSink && storeSink->Holds())) return;
    Clock::duration after = kRecordRetry;
    if (storeSink && storeSink->TryAgainSoon()) after = kLockRetry;
    const Time due = Clock::now() + after;
    if (retryTimer_ != 0 && retryDue_ <= due) return;
    loop_.Remove(retryTimer_);
    retryDue_ = due;
    retryTimer_ = loop_.At(due, [this] {
      retryTimer_ = 0;
      RetryRecords();
    });
  }

  // Before each turn: a redraw when one is due, and the output that waits for its readers.
  void WatchOutput() {
    output_->Watch();
    if (screen_) {
      loop_.Remove(redrawTimer_);
      redrawTimer_ = loop_.At(screen_->NextDraw(), [this] {
        redrawTimer_ = 0;
        screen_->Draw();
      });
    }
  }

  // The first signal stops the station (every run is interrupted and logs itself); a second one
  // ends the workers still running at once.
  void HandleSignals() {
    DrainWakeDescriptor();
    if (!stopping_ && PendingInterrupt() != 0) Stop("signal", PendingInterrupt());
    if (SecondInterrupt() != 0 && !killed_) {
      killed_ = true;
      pool_.KillAll();
    }
  }

  station::StationSlot& AddSlot(const std::string& name, const std::string& path,
                                station::Source source, Time now) {
    slots_.push_back(std::make_unique<station::StationSlot>(
        *this, name, path, settings_.labels.Of(name), source, now));
    station::StationSlot& slot = *slots_.back();
    slot.Announce();
    return slot;
  }

  station::StationSlot* Find(const std::string& name) {
    for (auto& slot : slots_) {
      if (slot->name() == name) return slot.get();
    }
    return nullptr;
  }

  // --- what the slots ask of the station (SlotHost) ---------------------------------------------

  EventLoop& Loop() override { return loop_; }
  WorkerPool& Workers() override { return pool_; }
  void Emit(const events::Event& event) override { fanout_.Emit(event); }
  bool Stopping() const override { return stopping_; }
  const events::Recording& Recording() const override { return board_.recording(); }
  int NextUnit() override { return ++units_; }

  void LockFailed(const std::string& file, int error) override {
    if (lockWarned_) return;
    lockWarned_ = true;
    terminal::PrintError("q57tm3dl-cli: " + CannotLock(file, std::strerror(error)));
  }

  std::optional<RunCut> StopCut(int* signal) const override {
    if (!stopping_) return std::nullopt;
    *signal = stopSignal_;
    return killed_            ? RunCut::kSecondSignal
           : stopSignal_ == 0 ? RunCut::kStationStopped
                              : RunCut::kSignal;
  }

  // Its start's row, should the store not take it at once.
  void RunStarted() override { ScheduleRetry(); }

  void RunEnded() override {
    UpdateRecording();
    storeWatch_.RunEnded();
  }

  // Carries out what the folder's table of slots answered to an entry's change.
  void Apply(const station::SlotActions& actions, Time now) {
    for (const station::SlotAction& action : actions) {
      station::StationSlot* slot = Find(action.name);
      switch (action.kind) {
        case station::SlotAction::Kind::kNewSlot:
          if (slot == nullptr) {
            AddSlot(action.name, folder_.PathOf(action.name), station::Source::kFolder, now);
          }
          break;
        case station::SlotAction::Kind::kPlugged:
          if (slot != nullptr) slot->Plug(action.target, now);
          break;
        case station::SlotAction::Kind::kAlias:
          if (slot != nullptr) slot->MarkAlias(action.other);
          break;
        case station::SlotAction::Kind::kUnplugged:
          if (slot != nullptr) slot->Unplug(now);
          break;
        case station::SlotAction::Kind::kMoved:
          Move(action.other, action.name, action.replaces);
          break;
        case station::SlotAction::Kind::kDropped:
          Drop(action.name);
          break;
      }
    }
  }

  // The slot `from` carries on as `to`: the same unit under another name.
  void Move(const std::string& from, const std::string& to, bool replaces) {
    station::StationSlot* slot = Find(from);
    if (slot == nullptr) return;
    if (replaces && Find(to) != nullptr) Drop(to);
    slot->Rename(to, settings_.labels.Of(to), folder_.PathOf(to));
  }

  // A slot whose name has gone for good (a name only passing through).
  void Drop(const std::string& name) {
    const auto found = std::find_if(slots_.begin(), slots_.end(),
                                    [&](const auto& slot) { return slot->name() == name; });
    if (found == slots_.end()) return;
    const std::optional<events::SlotDropped> dropped = (*found)->Drop();
    if (!dropped) return;
    slots_.erase(found);
    Emit(*dropped);
  }

  // The watched folder has gone: the station stops, unless it stops already.
  bool FolderGone() {
    if (stopping_) return true;
    folderGone_ = true;
    Stop("folder-removed", 0);
    return false;
  }

  // Stops the station: probes end at once, every run is interrupted and still logged.
  void Stop(const std::string& reason, int signalNumber) {
    stopping_ = true;
    storeWatch_.Stopping();
    stopReason_ = reason;
    stopSignal_ = signalNumber;
    events::Stopping stoppingEvent;
    stoppingEvent.reason = reason;
    stoppingEvent.signalNumber = signalNumber;
    Emit(stoppingEvent);
    for (auto& slot : slots_) slot->Stop();
    // A signal goes on as it came; a stop of the station's own as the station's.
    pool_.SignalAll(signalNumber != 0 ? signalNumber : kStationStoppingSignal);
  }

  const StationSettings& settings_;
  EventLoop loop_;
  WorkerPool pool_;
  station::StoreWatch storeWatch_;  // the store at its path, the uploader, the line's outbox
  events::Fanout fanout_;
  events::SlotBoard board_;
  std::unique_ptr<sinks::ScreenSink> screen_;
  std::unique_ptr<sinks::LineSink> lines_;
  std::unique_ptr<sinks::JsonSink> json_;
  std::unique_ptr<sinks::RecordSinks> records_;
  std::unique_ptr<sinks::OutputBacklog> output_;
  std::unique_ptr<yield::YieldSink> yield_;           // the suspect watch
  std::unique_ptr<metrics::StationMetrics> metrics_;  // outlives the dashboard that serves it
  std::unique_ptr<dashboard::DashboardServer> dashboard_;
  EventLoop::Id redrawTimer_ = 0;
  EventLoop::Id retryTimer_ = 0;
  Time retryDue_{};
  station::FolderLook folder_;
  bool lockWarned_ = false;
  std::vector<std::unique_ptr<station::StationSlot>> slots_;
  int units_ = 0;
  Time start_{};
  bool stopping_ = false;
  bool folderGone_ = false;
  std::string stopReason_;
  int stopSignal_ = 0;
  bool killed_ = false;  // a second signal ended the workers at once
};

}  // namespace

std::string ChooseStationSources(const std::vector<std::string>& paths, StationSettings* settings) {
  if (paths.empty()) return "--station needs a folder to watch or the ports to probe";
  struct stat info {};
  if (paths.size() == 1 && stat(paths[0].c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    settings->folder = paths[0];
    return {};
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (stat(path.c_str(), &info) != 0) {
      return "cannot use " + path + ": " + std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) return path + " is a folder: a folder to watch is given alone";
    if (!station::IsSerialPort(path)) return path + " is not a serial port";
  }
  // Two names of one device would be two slots writing one unit.
  const std::string samePort = station::SamePortError(paths, CurrentLanguage());
  if (!samePort.empty()) return samePort;
  settings->ports = paths;
  return {};
}

int RunStation(const StationSettings& settings) {
  Station station(settings);
  return station.Run();
}

}  // namespace cli
