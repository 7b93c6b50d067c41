#include "cli/station/station_slot.h"

#include <grp.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "cli/signals/signal_owner.h"
#include "cli/station/event_state.h"
#include "cli/texts/texts.h"
#include "cli/workers/run_id.h"

namespace cli::station {
namespace {

// A worker told that its unit has gone stops within milliseconds; one that does not is ended.
constexpr auto kPulledWorkerGrace = std::chrono::seconds(2);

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

}  // namespace

StationSlot::StationSlot(SlotHost& host, std::string name, std::string path, std::string label,
                         Source source, Time now)
    : host_(host),
      loop_(host.Loop()),
      name_(std::move(name)),
      path_(std::move(path)),
      label_(std::move(label)),
      machine_(source, now) {}

StationSlot::~StationSlot() {
  for (const EventLoop::Id id : {probeWatch_, probeTimer_, nextProbe_, killTimer_}) {
    loop_.Remove(id);
  }
}

// The slot's state as its events carry it (event_state.h).
events::SlotState StationSlot::State() const {
  SlotFacts facts;
  facts.unavailable = !unavailable_.empty();
  facts.alias = !aliasOf_.empty();
  facts.step = step_;
  facts.lastResult = lastResult_;
  return EventState(machine_, facts);
}

// An event of the slot, with its name, label and state as they are now.
template <typename Event>
Event StationSlot::For() const {
  Event event;
  event.slot = name_;
  event.label = label_;
  if constexpr (std::is_base_of_v<events::SlotEvent, Event>) event.state = State();
  return event;
}

void StationSlot::Announce() {
  events::SlotAdded added = For<events::SlotAdded>();
  added.port = path_;
  host_.Emit(added);
}

void StationSlot::Schedule() {
  loop_.Remove(nextProbe_);
  nextProbe_ = 0;
  if (host_.Stopping() || probe_.Active()) return;
  // No unit is looked for while nothing could record its run: the slot says why.
  if (!host_.Recording().takingUnits && machine_.state() == SlotState::kWaiting) {
    ShowUnavailable(LogNote(Note::kNothingRecords), host_.Recording().reason);
    return;
  }
  const std::optional<Time> next = machine_.NextProbe();
  if (!next) return;
  nextProbe_ = loop_.At(*next, [this] {
    nextProbe_ = 0;
    StartProbe();
  });
}

void StationSlot::StartProbe() {
  const Time now = Clock::now();
  const std::optional<ProbeKind> kind = machine_.ProbeDue(now);
  if (!kind) {
    Schedule();
    return;
  }
  machine_.ProbeStarted(now);
  if (!Lock()) return;
  if (!probe_.Start(path_, *kind, now)) {
    ProbeNotStarted(probe_.StartError());
    return;
  }
  probeWatch_ =
      loop_.Watch(probe_.Descriptor(), POLLIN, [this](short revents) { ProbeReady(revents); });
  ArmProbeDeadline();
}

void StationSlot::ArmProbeDeadline() {
  loop_.Remove(probeTimer_);
  probeTimer_ = loop_.At(probe_.Deadline(), [this] {
    probeTimer_ = 0;
    ProbeReady(0);
  });
}

void StationSlot::EndProbeWatches() {
  loop_.Remove(probeWatch_);
  loop_.Remove(probeTimer_);
  probeWatch_ = 0;
  probeTimer_ = 0;
}

void StationSlot::CancelProbe() {
  if (!probe_.Active()) return;
  probe_.Cancel();
  EndProbeWatches();
  machine_.ProbeCancelled();
}

void StationSlot::ProbeReady(short revents) {
  if (!probe_.Active()) return;
  const Time now = Clock::now();
  bool ended = probe_.Advance(now);
  if (!ended && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    probe_.Cancel();
    ended = true;
  }
  if (!ended) {
    ArmProbeDeadline();
    return;
  }
  EndProbeWatches();
  ShowUnavailable({}, {});
  ProbeEnded(probe_.Result(), now);
}

// One station per device: a folder entry's device is locked before it is first probed, and stays
// locked while the entry leads there. A device another station holds is not touched.
bool StationSlot::Lock() {
  if (lock_.Held() || device_ == 0) return true;
  const StationLock::Result result = lock_.LockDevice(device_);
  if (result.outcome == StationLock::Outcome::kHeld) {
    ShowUnavailable(LogNote(Note::kOtherStation),
                    result.holder > 0 ? "PID " + std::to_string(result.holder) : std::string());
    ProbeResult unknown;
    unknown.answer = CouldNotOpen(EBUSY);
    ProbeEnded(unknown, Clock::now());
    return false;
  }
  // Without a lock directory the station still writes units; it cannot keep others out.
  if (result.outcome == StationLock::Outcome::kFailed) host_.LockFailed(result.file, result.error);
  return true;
}

void StationSlot::ShowUnavailable(const std::string& reason, const std::string& detail) {
  if (reason == unavailable_) return;
  unavailable_ = reason;
  if (reason.empty()) {
    host_.Emit(For<events::SlotAvailable>());
    return;
  }
  events::SlotUnavailable event = For<events::SlotUnavailable>();
  event.reason = reason;
  event.detail = detail;
  host_.Emit(event);
}

// A port that could not be opened tells nothing of its unit: it is neither there nor gone. One
// this user may not open is worth saying, with the group that may.
void StationSlot::ProbeNotStarted(int error) {
  std::string reason;
  std::string detail;
  if (error == EACCES || error == EPERM) {
    reason = LogNote(Note::kPermissionDenied);
    const std::string group = GroupOf(path_);
    if (!group.empty()) detail = JoinGroup(group);
  } else if (error == EBUSY && machine_.state() == SlotState::kWaiting) {
    reason = LogNote(Note::kPortBusy);
  }
  ShowUnavailable(reason, detail);
  ProbeResult unknown;
  unknown.answer = CouldNotOpen(error);
  ProbeEnded(unknown, Clock::now());
}

void StationSlot::ProbeEnded(const ProbeResult& result, Time now) {
  switch (machine_.ProbeEnded(result.answer, now)) {
    case SlotChange::kArrived: {
      ident_ = result.ident;
      info_ = result.info;
      percent_ = -1;
      step_ = -1;
      events::Arrived arrived = For<events::Arrived>();
      arrived.ident = result.ident;
      arrived.info = result.info;
      host_.Emit(arrived);
      StartRun();
      break;
    }
    case SlotChange::kRemoved:
      host_.Emit(For<events::Removed>());
      break;
    default:
      break;
  }
  Schedule();
}

void StationSlot::Plug(const EntryTarget& target, Time now) {
  if (lock_.Held() && device_ != target.device) lock_.Release();
  device_ = target.serialPort() ? target.device : 0;
  aliasOf_.clear();
  ShowUnavailable({}, {});
  if (machine_.EntryAdded(target.serialPort(), now) == SlotChange::kPlugged) {
    events::Plugged plugged = For<events::Plugged>();
    plugged.serialPort = target.serialPort();
    host_.Emit(plugged);
  }
  Schedule();
}

void StationSlot::Unplug(Time now) {
  const bool wasAlias = !aliasOf_.empty();
  aliasOf_.clear();
  const SlotChange change = machine_.EntryRemoved(now);
  if (change == SlotChange::kNone && wasAlias) {
    // A second name gone: the slot is empty, and says so.
    host_.Emit(For<events::Removed>());
  } else if (change == SlotChange::kRemoved) {
    CancelProbe();
    lock_.Release();
    host_.Emit(For<events::Removed>());
  } else if (change == SlotChange::kPulled) {
    // The worker stops its run at once and says how far the unit got; one that does not is
    // ended, and the kernel closes the port. The lock goes with the run's end.
    WorkerPool& workers = host_.Workers();
    workers.Signal(worker_, kUnitRemovedSignal);
    const WorkerPool::Id worker = worker_;
    killTimer_ = loop_.At(now + kPulledWorkerGrace, [&workers, worker] { workers.Kill(worker); });
    events::Removed removed = For<events::Removed>();
    removed.duringRun = true;
    host_.Emit(removed);
  }
  Schedule();
}

void StationSlot::MarkAlias(const std::string& of) {
  aliasOf_ = of;
  events::SlotAlias alias = For<events::SlotAlias>();
  alias.of = of;
  host_.Emit(alias);
}

void StationSlot::Rename(const std::string& to, const std::string& label, const std::string& path) {
  events::SlotRenamed renamed;
  renamed.slot = to;
  renamed.label = label;
  renamed.from = name_;
  name_ = to;
  label_ = label;
  path_ = path;
  renamed.state = State();
  host_.Emit(renamed);
}

std::optional<events::SlotDropped> StationSlot::Drop() {
  if (Running()) {
    // A run that still ends keeps its slot until then, under no name of the folder.
    name_ = "(" + name_ + ")";
    return std::nullopt;
  }
  CancelProbe();
  return For<events::SlotDropped>();
}

void StationSlot::RecordingChanged(bool takingUnits) {
  if (!takingUnits && probe_.Active() && machine_.state() == SlotState::kWaiting) CancelProbe();
  if (unavailable_ == LogNote(Note::kNothingRecords)) ShowUnavailable({}, {});
  Schedule();
}

void StationSlot::Stop() {
  CancelProbe();
  loop_.Remove(nextProbe_);
  nextProbe_ = 0;
}

void StationSlot::StartRun() {
  unit_ = host_.NextUnit();
  runId_ = NewRunId();
  RunRecord run;
  run.time = NowIso8601();  // the run's time: before its first event
  run.candidates = {path_};
  run.runId = runId_;
  run.slot = name_;
  run.label = label_;
  // The unit's identity as the probe heard it: the run's unless its own detection hears it.
  run.ident = ident_;
  run.info = info_;

  events::Started started = For<events::Started>();
  started.unit = unit_;
  started.runId = runId_;
  started.port = path_;
  started.startedAt = run.time;
  started.ident = ident_;
  started.info = info_;
  host_.Emit(started);
  host_.RunStarted();

  WorkerPool::Handlers handlers;
  handlers.status = [this](const Report& report) { TakeStatus(report); };
  handlers.ended = [this](const WorkerEnd& end) { RunEnded(end); };
  worker_ = host_.Workers().StartRun(run, std::move(handlers));
}

void StationSlot::TakeStatus(const Report& report) {
  const int percent = static_cast<int>(std::clamp(report.status.fraction, 0.0, 1.0) * 100);
  if (percent == percent_ && report.status.step == step_) return;
  const bool newPercent = percent != percent_;
  percent_ = percent;
  step_ = report.status.step;
  events::Progress progress = For<events::Progress>();
  progress.unit = unit_;
  progress.runId = runId_;
  progress.percent = percent;
  progress.newPercent = newPercent;
  progress.status = report.status;
  host_.Emit(progress);
}

void StationSlot::RunEnded(const WorkerEnd& end) {
  loop_.Remove(killTimer_);
  killTimer_ = 0;
  worker_ = -1;
  RunRecord outcome = end.outcome;
  // A run whose worker vanished: why, where the station knows it (the unit pulled, the station
  // stopping). The unit's identity as the probe heard it is in the record already (the run's
  // known part).
  if (end.vanished) {
    int signal = 0;
    if (machine_.pulled()) {
      CutShort(&outcome, RunCut::kUnitRemoved, end.reached);
    } else if (const std::optional<RunCut> how = host_.StopCut(&signal)) {
      CutShort(&outcome, *how, end.reached, signal);
    }
  }
  const bool unitGone = machine_.pulled() || !machine_.present();
  // The event carries the slot's state after the run: the unit to take out, or what the entry is
  // by now if it was pulled.
  machine_.RunEnded(Clock::now());
  lastResult_ = outcome.result;
  events::Ended ended = For<events::Ended>();
  ended.unit = unit_;
  ended.outcome = std::move(outcome);
  ended.logged = end.logged;
  ended.logError = end.logError;
  ended.stored = end.stored;
  ended.unitGone = unitGone;
  host_.Emit(ended);
  host_.RunEnded();
  Schedule();
}

}  // namespace cli::station
