#include "cli/station/station.h"

#include <grp.h>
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
#include "cli/station/folder_watch.h"
#include "cli/station/port_identity.h"
#include "cli/station/port_probe.h"
#include "cli/station/slot.h"
#include "cli/station/slot_table.h"
#include "cli/station/station_lock.h"
#include "cli/views/station_texts.h"
#include "cli/store/line_store.h"
#include "cli/store/log_import.h"
#include "cli/store/store_texts.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"
#include "cli/workers/run_end.h"
#include "cli/workers/run_id.h"
#include "cli/workers/worker_pool.h"
#include "cli/sinks/yield_sink.h"

namespace cli {
namespace {

using station::Clock;
using station::SlotChange;
using station::Time;

// A worker told that its unit has gone stops within milliseconds; one that does not is ended.
constexpr auto kPulledWorkerGrace = std::chrono::seconds(2);
// How long the folder stays quiet before the station looks at what changed, and how long churn
// may put that off.
constexpr auto kFolderQuiet = std::chrono::milliseconds(20);
constexpr auto kFolderLookAtLatest = std::chrono::seconds(1);
// What stdout, stderr or a log FIFO may hold for a reader that does not keep up.
constexpr std::size_t kOutputBacklog = 1 << 20;
// How long the last lines may wait for a slow reader when the station ends.
constexpr auto kFinalFlush = std::chrono::milliseconds(250);
// How long an entry moved away waits for the other half of a rename before it counts as gone.
constexpr auto kMoveSettle = std::chrono::milliseconds(500);
// The station's own writes to the store never wait for another writer's lock: what meets one
// waits in the station, not its loop, and is tried again every kLockRetry; a run's end is said to
// wait once it has waited kStoreLockBound (what the loop itself used to wait for each write). The
// last try at the end may wait that long for the lock.
constexpr auto kStoreLockBound = std::chrono::milliseconds(200);
constexpr auto kLockRetry = std::chrono::milliseconds(20);
// Runs and lines that wait for the store or the log longer are tried again this often.
constexpr auto kRecordRetry = std::chrono::seconds(1);
// The store is checked to be at its path, and what waits for the line counted, this often.
constexpr auto kLineCount = std::chrono::seconds(1);
// An uploader that ended is started again after this, doubling while it keeps ending soon.
constexpr auto kFirstUploaderRestart = std::chrono::seconds(1);
constexpr auto kLastUploaderRestart = std::chrono::seconds(30);

double SecondsBetween(Time from, Time to) {
  return std::chrono::duration<double>(to - from).count();
}

struct SlotEntry {
  SlotEntry(std::string slotName, std::string portPath, std::string slotLabel,
            station::Source source, Time now)
      : name(std::move(slotName)),
        path(std::move(portPath)),
        label(std::move(slotLabel)),
        machine(source, now) {}

  std::string name;   // the folder entry, or the fixed port as given
  std::string path;   // what the probe and the worker open
  std::string label;  // --labels
  station::Slot machine;
  station::PortProbe probe;
  dev_t device = 0;           // what the port leads to (0: not known)
  station::StationLock lock;  // the device's, held while the slot may write it
  EventLoop::Id probeWatch = 0;
  EventLoop::Id probeTimer = 0;
  EventLoop::Id nextProbe = 0;
  std::string unavailable;  // the reason shown, while the port cannot be used

  // The current or last run.
  WorkerPool::Id worker = -1;
  EventLoop::Id killTimer = 0;
  int unit = 0;
  std::string runId;
  int percent = -1;
  int step = -1;
  std::string ident;  // the probe's answers
  std::string info;
};

template <typename Event>
Event For(const SlotEntry& slot) {
  Event event;
  event.slot = slot.name;
  event.label = slot.label;
  return event;
}

// The group a port belongs to, for the message of a port this user may not open.
std::string GroupOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  group entry{};
  group* found = nullptr;
  char buffer[4096];
  if (getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return {};
  }
  return found->gr_name;
}

class Station {
 public:
  explicit Station(const StationSettings& settings) : settings_(settings), pool_(loop_, settings) {}

  int Run() {
    start_ = Clock::now();
    if (!settings_.folder.empty()) {
      std::string error = station::LockFolder(settings_.folder, &folderLock_, CurrentLanguage());
      if (error.empty()) error = folder_.Open(settings_.folder);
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
    WatchUploader();
    if (settings_.store != nullptr) WatchStore();
    if (folder_.Descriptor() >= 0) {
      loop_.Watch(folder_.Descriptor(), POLLIN, [this](short) { ReadFolder(); });
    }
    const Time now = Clock::now();
    for (std::size_t i = 0; i < settings_.ports.size(); ++i) {
      const std::string& port = settings_.ports[i];
      SlotEntry& slot = AddSlot(port, port, station::Source::kFixedPort, now);
      slot.lock = std::move(portLocks[i]);
      Schedule(slot);
    }
    for (const std::string& name : folder_.Entries()) {
      Apply(table_.Added(name, station::TargetOf(folder_.PathOf(name))), now);
    }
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
    if (uploaderWatch_ != 0) ReadUploader();
    if (settings_.uploader != nullptr) CountLine();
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

  void Emit(const events::Event& event) { fanout_.Emit(event); }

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
        for (auto& slot : slots_) {
          if (!now.takingUnits && slot->probe.Active() &&
              slot->machine.state() == station::SlotState::kWaiting) {
            CancelProbe(*slot);
          }
          if (slot->unavailable == LogNote(Note::kNothingRecords)) ShowUnavailable(*slot, {}, {});
          Schedule(*slot);
        }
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

  // --- the line's store -------------------------------------------------------------------------

  void WatchUploader() {
    if (settings_.uploader == nullptr || settings_.uploader->Descriptor() < 0) return;
    uploaderStarted_ = Clock::now();
    uploaderWatch_ =
        loop_.Watch(settings_.uploader->Descriptor(), POLLIN, [this](short) { ReadUploader(); });
  }

  // The uploader's trouble, said once on stderr, and its end: it is started again.
  void ReadUploader() {
    store::Uploader& uploader = *settings_.uploader;
    const std::optional<store::UploaderReport> report = uploader.Read();
    if (report) {
      if (report->reason != lineReason_) {
        terminal::PrintError("q57tm3dl-cli: " + (report->reason.empty()
                                                     ? store::LineStoreBack()
                                                     : store::LineStoreTrouble(report->reason)));
        lineReason_ = report->reason;
      }
      CountLine();
    }
    if (!uploader.Ended()) return;
    loop_.Remove(uploaderWatch_);
    uploaderWatch_ = 0;
    const std::string how = uploader.Collect();
    if (stopping_) return;
    terminal::PrintError("q57tm3dl-cli: " + store::UploaderEnded(how));
    // One that keeps ending soon after its start is started again less and less often.
    if (Clock::now() - uploaderStarted_ > kLastUploaderRestart * 2) {
      uploaderRestart_ = kFirstUploaderRestart;
    }
    loop_.At(Clock::now() + uploaderRestart_, [this] {
      if (stopping_) return;
      if (settings_.uploader->Restart()) {
        WatchUploader();
      } else {
        terminal::PrintError("q57tm3dl-cli: " + store::LineStoreTrouble(std::strerror(errno)));
      }
    });
    uploaderRestart_ =
        std::min(uploaderRestart_ * 2,
                 std::chrono::duration_cast<std::chrono::seconds>(kLastUploaderRestart));
  }

  // Every second: the store still at its path (one moved away is said, and a new one made there),
  // and what waits for the line counted.
  void WatchStore() {
    storeTimer_ = 0;
    std::string error;
    if (settings_.store->FollowPath(&error)) {
      if (error.empty()) {
        terminal::PrintError("q57tm3dl-cli: " + store::StoreMoved(settings_.store->Path()));
      } else if (error != storeFollowError_) {
        terminal::PrintError("q57tm3dl-cli: " + error);
      }
      storeFollowError_ = error;
    }
    if (settings_.uploader != nullptr) CountLine();
    if (!stopping_) storeTimer_ = loop_.At(Clock::now() + kLineCount, [this] { WatchStore(); });
  }

  // What waits for the line, counted from the outbox itself (whatever the uploader does or
  // fails to say), and the runs the line refused, each said once; told when it changed, or
  // always (`tell`: after a run's end).
  void CountLine(bool tell = false) {
    store::RunStore& runs = *settings_.store;
    events::LineStore event;
    event.waiting = store::Waiting(runs);
    event.setAside = store::SetAside(runs);
    event.reason = lineReason_;
    if (event.waiting >= 0 && event.setAside >= 0 &&
        (event.waiting != lineShown_.waiting || event.setAside != lineShown_.setAside ||
         event.reason != lineShown_.reason || !lineCounted_ || tell)) {
      SaySetAside();
      lineShown_ = event;
      lineCounted_ = true;
      Emit(event);
    }
  }

  void SaySetAside() {
    store::Statement added(settings_.store->database(),
                           "SELECT rowid, run_id, reason FROM set_aside WHERE rowid > ? ORDER BY "
                           "rowid");
    added.Bind(1, std::int64_t{setAsideSaid_});
    while (added.Step()) {
      setAsideSaid_ = added.Integer(0);
      terminal::PrintError("q57tm3dl-cli: " + store::RunSetAside(settings_.store->Path(),
                                                                 added.Text(1), added.Text(2)));
    }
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

  SlotEntry& AddSlot(const std::string& name, const std::string& path, station::Source source,
                     Time now) {
    slots_.push_back(
        std::make_unique<SlotEntry>(name, path, settings_.labels.Of(name), source, now));
    SlotEntry& slot = *slots_.back();
    events::SlotAdded added = For<events::SlotAdded>(slot);
    added.port = path;
    Emit(added);
    return slot;
  }

  SlotEntry* Find(const std::string& name) {
    for (auto& slot : slots_) {
      if (slot->name == name) return slot.get();
    }
    return nullptr;
  }

  // Sets the slot's next probe, if its rules want one.
  void Schedule(SlotEntry& slot) {
    loop_.Remove(slot.nextProbe);
    slot.nextProbe = 0;
    if (stopping_ || slot.probe.Active()) return;
    // No unit is looked for while nothing could record its run: the slot says why.
    if (!board_.recording().takingUnits && slot.machine.state() == station::SlotState::kWaiting) {
      ShowUnavailable(slot, LogNote(Note::kNothingRecords), board_.recording().reason);
      return;
    }
    const std::optional<Time> next = slot.machine.NextProbe();
    if (!next) return;
    SlotEntry* entry = &slot;
    slot.nextProbe = loop_.At(*next, [this, entry] {
      entry->nextProbe = 0;
      StartProbe(*entry);
    });
  }

  void StartProbe(SlotEntry& slot) {
    const Time now = Clock::now();
    const std::optional<station::ProbeKind> kind = slot.machine.ProbeDue(now);
    if (!kind) {
      Schedule(slot);
      return;
    }
    slot.machine.ProbeStarted(now);
    if (!LockSlot(slot)) return;
    if (!slot.probe.Start(slot.path, *kind, now)) {
      ProbeNotStarted(slot, slot.probe.StartError());
      return;
    }
    SlotEntry* entry = &slot;
    slot.probeWatch = loop_.Watch(slot.probe.Descriptor(), POLLIN,
                                  [this, entry](short revents) { ProbeReady(*entry, revents); });
    ArmProbeDeadline(slot);
  }

  void ArmProbeDeadline(SlotEntry& slot) {
    loop_.Remove(slot.probeTimer);
    SlotEntry* entry = &slot;
    slot.probeTimer = loop_.At(slot.probe.Deadline(), [this, entry] {
      entry->probeTimer = 0;
      ProbeReady(*entry, 0);
    });
  }

  void EndProbeWatches(SlotEntry& slot) {
    loop_.Remove(slot.probeWatch);
    loop_.Remove(slot.probeTimer);
    slot.probeWatch = 0;
    slot.probeTimer = 0;
  }

  void ProbeReady(SlotEntry& slot, short revents) {
    if (!slot.probe.Active()) return;
    const Time now = Clock::now();
    bool ended = slot.probe.Advance(now);
    if (!ended && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      slot.probe.Cancel();
      ended = true;
    }
    if (!ended) {
      ArmProbeDeadline(slot);
      return;
    }
    EndProbeWatches(slot);
    ShowUnavailable(slot, {}, {});
    ProbeEnded(slot, slot.probe.Result(), now);
  }

  // One station per device: a folder entry's device is locked before it is first probed, and
  // stays locked while the entry leads there. A device another station holds is not touched.
  bool LockSlot(SlotEntry& slot) {
    if (slot.lock.Held() || slot.device == 0) return true;
    const station::StationLock::Result result = slot.lock.LockDevice(slot.device);
    if (result.outcome == station::StationLock::Outcome::kHeld) {
      ShowUnavailable(slot, LogNote(Note::kOtherStation),
                      result.holder > 0 ? "PID " + std::to_string(result.holder) : std::string());
      station::ProbeResult unknown;
      unknown.answer = station::CouldNotOpen(EBUSY);
      ProbeEnded(slot, unknown, Clock::now());
      return false;
    }
    if (result.outcome == station::StationLock::Outcome::kFailed && !lockWarned_) {
      // Without a lock directory the station still writes units; it cannot keep others out.
      lockWarned_ = true;
      terminal::PrintError("q57tm3dl-cli: " + CannotLock(result.file, std::strerror(result.error)));
    }
    return true;
  }

  void ShowUnavailable(SlotEntry& slot, const std::string& reason, const std::string& detail) {
    if (reason == slot.unavailable) return;
    slot.unavailable = reason;
    if (reason.empty()) {
      Emit(For<events::SlotAvailable>(slot));
      return;
    }
    events::SlotUnavailable event = For<events::SlotUnavailable>(slot);
    event.reason = reason;
    event.detail = detail;
    Emit(event);
  }

  // A port that could not be opened tells nothing of its unit: it is neither there nor gone.
  // One this user may not open is worth saying, with the group that may.
  void ProbeNotStarted(SlotEntry& slot, int error) {
    std::string reason;
    std::string detail;
    if (error == EACCES || error == EPERM) {
      reason = LogNote(Note::kPermissionDenied);
      const std::string group = GroupOf(slot.path);
      if (!group.empty()) detail = JoinGroup(group);
    } else if (error == EBUSY && slot.machine.state() == station::SlotState::kWaiting) {
      reason = LogNote(Note::kPortBusy);
    }
    ShowUnavailable(slot, reason, detail);
    station::ProbeResult unknown;
    unknown.answer = station::CouldNotOpen(error);
    ProbeEnded(slot, unknown, Clock::now());
  }

  void ProbeEnded(SlotEntry& slot, const station::ProbeResult& result, Time now) {
    switch (slot.machine.ProbeEnded(result.answer, now)) {
      case SlotChange::kArrived: {
        slot.ident = result.ident;
        slot.info = result.info;
        events::Arrived arrived = For<events::Arrived>(slot);
        arrived.ident = result.ident;
        arrived.info = result.info;
        Emit(arrived);
        StartRun(slot);
        break;
      }
      case SlotChange::kRemoved:
        Emit(For<events::Removed>(slot));
        break;
      default:
        break;
    }
    Schedule(slot);
  }

  // Carries out what the folder's table of slots answered to an entry's change.
  void Apply(const station::SlotActions& actions, Time now) {
    for (const station::SlotAction& action : actions) {
      switch (action.kind) {
        case station::SlotAction::Kind::kNewSlot:
          if (Find(action.name) == nullptr) {
            AddSlot(action.name, folder_.PathOf(action.name), station::Source::kFolder, now);
          }
          break;
        case station::SlotAction::Kind::kPlugged:
          if (SlotEntry* slot = Find(action.name)) Plug(*slot, action.target, now);
          break;
        case station::SlotAction::Kind::kAlias:
          if (SlotEntry* slot = Find(action.name)) {
            events::SlotAlias alias = For<events::SlotAlias>(*slot);
            alias.of = action.other;
            Emit(alias);
          }
          break;
        case station::SlotAction::Kind::kUnplugged:
          if (SlotEntry* slot = Find(action.name)) Unplug(*slot, now);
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

  void Plug(SlotEntry& slot, const station::EntryTarget& target, Time now) {
    if (slot.lock.Held() && slot.device != target.device) slot.lock.Release();
    slot.device = target.serialPort() ? target.device : 0;
    ShowUnavailable(slot, {}, {});
    if (slot.machine.EntryAdded(target.serialPort(), now) == SlotChange::kPlugged) {
      events::Plugged plugged = For<events::Plugged>(slot);
      plugged.serialPort = target.serialPort();
      Emit(plugged);
    }
    Schedule(slot);
  }

  void Unplug(SlotEntry& slot, Time now) {
    const SlotChange change = slot.machine.EntryRemoved(now);
    if (change == SlotChange::kRemoved) {
      CancelProbe(slot);
      slot.lock.Release();
      Emit(For<events::Removed>(slot));
    } else if (change == SlotChange::kPulled) {
      // The worker stops its run at once and says how far the unit got; one that does not is
      // ended, and the kernel closes the port. The lock goes with the run's end.
      pool_.Signal(slot.worker, kUnitRemovedSignal);
      const WorkerPool::Id worker = slot.worker;
      slot.killTimer = loop_.At(now + kPulledWorkerGrace, [this, worker] { pool_.Kill(worker); });
      events::Removed removed = For<events::Removed>(slot);
      removed.duringRun = true;
      Emit(removed);
    }
    Schedule(slot);
  }

  void CancelProbe(SlotEntry& slot) {
    if (!slot.probe.Active()) return;
    slot.probe.Cancel();
    EndProbeWatches(slot);
    slot.machine.ProbeCancelled();
  }

  // The slot `from` carries on as `to`: the same unit under another name.
  void Move(const std::string& from, const std::string& to, bool replaces) {
    SlotEntry* slot = Find(from);
    if (slot == nullptr) return;
    if (replaces && Find(to) != nullptr) Drop(to);
    events::SlotRenamed renamed;
    renamed.slot = to;
    renamed.label = settings_.labels.Of(to);
    renamed.from = from;
    slot->name = to;
    slot->label = renamed.label;
    slot->path = folder_.PathOf(to);
    Emit(renamed);
  }

  // A slot whose name has gone for good (a name only passing through).
  void Drop(const std::string& name) {
    const auto found = std::find_if(slots_.begin(), slots_.end(),
                                    [&](const auto& slot) { return slot->name == name; });
    if (found == slots_.end()) return;
    SlotEntry& slot = **found;
    if (slot.worker >= 0) {
      // A run that still ends keeps its slot until then, under no name of the folder.
      slot.name = "(" + name + ")";
      return;
    }
    CancelProbe(slot);
    loop_.Remove(slot.nextProbe);
    loop_.Remove(slot.killTimer);
    events::SlotDropped dropped = For<events::SlotDropped>(slot);
    slots_.erase(found);
    Emit(dropped);
  }

  // The folder's events only say which names to look at. The station looks once the folder has
  // been quiet a moment (at the latest a while after the first change): what each name leads to
  // then decides its slot and unit, however the events came (ln -sf and udev make a temporary name
  // and rename it over the link; it may be gone before anyone looks).
  void ReadFolder() {
    if (!CollectFolder()) return;
    if (touched_.empty()) return;
    const Time now = Clock::now();
    if (!firstTouch_) firstTouch_ = now;
    loop_.Remove(folderLook_);
    folderLook_ = loop_.At(std::min(now + kFolderQuiet, *firstTouch_ + kFolderLookAtLatest),
                           [this] { LookAtFolder(); });
  }

  // Handlers that only note the names an event touched, in touched_.
  station::FolderWatch::Handlers Touching() {
    const auto touch = [this](const std::string& name) { touched_.insert(name); };
    station::FolderWatch::Handlers handlers{touch, touch};
    handlers.renamed = [this](const std::string& from, const std::string& to) {
      touched_.insert(from);
      touched_.insert(to);
    };
    handlers.replaced = touch;
    return handlers;
  }

  // The names the folder's events touched go to touched_; false once the folder has gone.
  bool CollectFolder() {
    const bool alive = folder_.Read(Touching());
    loop_.Remove(moveTimer_);
    moveTimer_ = 0;
    if (folder_.AwaitsMove()) {
      // An entry moved away whose other half never came has left the folder: look at it then.
      moveTimer_ = loop_.At(Clock::now() + kMoveSettle, [this] {
        moveTimer_ = 0;
        folder_.Settle(Touching());
        if (!touched_.empty() && folderLook_ == 0) LookAtFolder();
      });
    }
    if (alive || stopping_) return true;
    folderGone_ = true;
    Stop("folder-removed", 0);
    return false;
  }

  void LookAtFolder() {
    folderLook_ = 0;
    firstTouch_.reset();
    if (!CollectFolder()) return;
    std::vector<station::SlotTable::Sighting> seen;
    for (const std::string& name : touched_) {
      const std::string path = folder_.PathOf(name);
      struct stat entry {};
      if (lstat(path.c_str(), &entry) != 0) {
        seen.push_back({name, std::nullopt});
      } else {
        seen.push_back({name, station::TargetOf(path)});
      }
    }
    touched_.clear();
    const Time now = Clock::now();
    station::SlotTable::Looked looked = table_.Look(seen);
    Apply(looked.actions, now);
    if (looked.again.empty()) return;
    touched_.insert(looked.again.begin(), looked.again.end());
    firstTouch_ = now;
    folderLook_ = loop_.At(now + kFolderQuiet, [this] { LookAtFolder(); });
  }

  void StartRun(SlotEntry& slot) {
    slot.unit = ++units_;
    slot.runId = NewRunId();
    slot.percent = -1;
    slot.step = -1;
    RunRecord run;
    run.time = NowIso8601();  // the run's time: before its first event
    run.candidates = {slot.path};
    run.runId = slot.runId;
    run.slot = slot.name;
    run.label = slot.label;
    // The unit's identity as the probe heard it: the run's unless its own detection hears it.
    run.ident = slot.ident;
    run.info = slot.info;

    events::Started started = For<events::Started>(slot);
    started.unit = slot.unit;
    started.runId = slot.runId;
    started.port = slot.path;
    started.startedAt = run.time;
    started.ident = slot.ident;
    started.info = slot.info;
    Emit(started);
    ScheduleRetry();  // its start's row, should the store not take it at once

    SlotEntry* entry = &slot;
    WorkerPool::Handlers handlers;
    handlers.status = [this, entry](const Report& report) { TakeStatus(*entry, report); };
    handlers.ended = [this, entry](const WorkerEnd& end) { RunEnded(*entry, end); };
    slot.worker = pool_.StartRun(run, std::move(handlers));
  }

  void TakeStatus(SlotEntry& slot, const Report& report) {
    const int percent = static_cast<int>(std::clamp(report.status.fraction, 0.0, 1.0) * 100);
    if (percent == slot.percent && report.status.step == slot.step) return;
    events::Progress progress = For<events::Progress>(slot);
    progress.unit = slot.unit;
    progress.runId = slot.runId;
    progress.percent = percent;
    progress.newPercent = percent != slot.percent;
    progress.status = report.status;
    slot.percent = percent;
    slot.step = report.status.step;
    Emit(progress);
  }

  // A run whose worker vanished: why, where the station knows it (the unit pulled, the station
  // stopping), and the unit's answers to the probe where the worker had not told them yet.
  void ExplainVanished(const SlotEntry& slot, const WorkerEnd& end, RunRecord* o) const {
    // The unit's identity as the probe heard it is in the record already (the run's known part).
    if (slot.machine.pulled()) {
      CutShort(o, RunCut::kUnitRemoved, end.reached);
    } else if (stopping_) {
      const RunCut how = killed_            ? RunCut::kSecondSignal
                         : stopSignal_ == 0 ? RunCut::kStationStopped
                                            : RunCut::kSignal;
      CutShort(o, how, end.reached, stopSignal_);
    }
  }

  void RunEnded(SlotEntry& slot, const WorkerEnd& end) {
    loop_.Remove(slot.killTimer);
    slot.killTimer = 0;
    slot.worker = -1;
    events::Ended ended = For<events::Ended>(slot);
    ended.unit = slot.unit;
    ended.outcome = end.outcome;
    ended.logged = end.logged;
    ended.logError = end.logError;
    ended.stored = end.stored;
    if (end.vanished) ExplainVanished(slot, end, &ended.outcome);
    ended.unitGone = slot.machine.pulled() || !slot.machine.present();
    Emit(ended);
    slot.machine.RunEnded(Clock::now());
    UpdateRecording();
    // What waits for the line, counted again after each run's end (told even when unchanged).
    if (settings_.uploader != nullptr) CountLine(true);
    Schedule(slot);
  }

  // Stops the station: probes end at once, every run is interrupted and still logged.
  void Stop(const std::string& reason, int signalNumber) {
    stopping_ = true;
    stopReason_ = reason;
    stopSignal_ = signalNumber;
    events::Stopping stoppingEvent;
    stoppingEvent.reason = reason;
    stoppingEvent.signalNumber = signalNumber;
    Emit(stoppingEvent);
    for (auto& slot : slots_) {
      CancelProbe(*slot);
      loop_.Remove(slot->nextProbe);
      slot->nextProbe = 0;
    }
    // A signal goes on as it came; a stop of the station's own as the station's.
    pool_.SignalAll(signalNumber != 0 ? signalNumber : kStationStoppingSignal);
  }

  const StationSettings& settings_;
  EventLoop loop_;
  WorkerPool pool_;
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
  EventLoop::Id moveTimer_ = 0;  // settles an entry moved away (FolderWatch::AwaitsMove)
  EventLoop::Id uploaderWatch_ = 0;
  EventLoop::Id retryTimer_ = 0;
  Time retryDue_{};
  EventLoop::Id storeTimer_ = 0;
  std::string storeFollowError_;  // why a new store at the path could not be opened
  Time uploaderStarted_{};
  std::chrono::seconds uploaderRestart_ = kFirstUploaderRestart;
  std::string lineReason_;       // the line's trouble last said
  events::LineStore lineShown_;  // what was told last of the line
  bool lineCounted_ = false;
  std::int64_t setAsideSaid_ = 0;  // the set_aside rows said so far
  station::FolderWatch folder_;
  station::SlotTable table_;
  std::set<std::string> touched_;  // names the folder's events touched since the last look
  std::optional<Time> firstTouch_;
  EventLoop::Id folderLook_ = 0;
  station::StationLock folderLock_;
  bool lockWarned_ = false;
  std::vector<std::unique_ptr<SlotEntry>> slots_;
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
