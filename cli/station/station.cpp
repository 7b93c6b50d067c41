#include "cli/station/station.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/options/options.h"
#include "cli/several_devices/worker_process.h"
#include "cli/signals/signal_owner.h"
#include "cli/station/folder_watch.h"
#include "cli/station/port_probe.h"
#include "cli/station/slot.h"
#include "cli/station/station_screen.h"
#include "cli/station/station_texts.h"
#include "cli/station/tally.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"

namespace cli {
namespace {

using station::Clock;
using station::EventStream;
using station::OutputMode;
using station::SlotChange;
using station::SlotState;
using station::StationText;
using station::Time;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kClockInterval = std::chrono::seconds(1);
constexpr int kLineFailed = 12;
// The log's note of a run whose unit was taken from its socket (English, as the log's notes are).
constexpr const char* kUnitRemovedNote = "the unit was removed during its run";

double SecondsBetween(Time from, Time to) {
  return std::chrono::duration<double>(to - from).count();
}

struct SlotEntry {
  SlotEntry(std::string slotName, std::string portPath, station::Source source, Time now)
      : name(std::move(slotName)), path(std::move(portPath)), machine(source, now) {}

  std::string name;  // the folder entry, or the fixed port as given
  std::string path;  // what the probe and the worker open
  station::Slot machine;
  station::PortProbe probe;
  WorkerProcess worker;
  int unit = 0;            // the unit number of the current or last run (1, 2, ... per shift)
  bool hasResult = false;  // the worker has reported its result (and logged it itself)
  DeviceFirmware firmware = DeviceFirmware::kUnchanged;  // as its last report told
  RunOutcome outcome;
  Status status;
  int percent = -1;  // the last whole percent reported
  std::string info;  // the unit's answer to ati3
  std::string last;  // the last result
  long changed = 0;  // when it last changed, counted in changes of all slots
};

class Station {
 public:
  Station(const StationSettings& settings) : settings_(settings), events_(settings.output) {}

  int Run() {
    start_ = Clock::now();
    if (!settings_.folder.empty()) {
      const std::string error = folder_.Open(settings_.folder);
      if (!error.empty()) {
        terminal::PrintError("q57tm3dl-cli: " + error);
        return 2;
      }
    }
    events_.Station(settings_.folder, static_cast<int>(settings_.ports.size()), settings_.logImage,
                    settings_.recordsTotal);
    const Time now = Clock::now();
    for (const std::string& port : settings_.ports) {
      AddSlot(port, port, station::Source::kFixedPort, now);
    }
    for (const std::string& name : folder_.Entries()) EntryAdded(name, now);
    if (Screen()) Draw();

    while (!(stopping_ && LiveWorkers() == 0)) {
      HandleSignals();
      if (!stopping_) StartDueProbes(Clock::now());
      if (stopping_ && LiveWorkers() == 0) break;
      Wait();
      if (Screen() && Clock::now() >= NextDraw()) Draw();
    }

    // As with --each: a second signal, which ended the workers at once, gives the exit code.
    const int lastSignal = SecondInterrupt() != 0 ? SecondInterrupt() : stopSignal_;
    const int exitCode = lastSignal != 0 ? InterruptExitCode(lastSignal) : 1;
    if (Screen()) Draw();
    if (stopSignal_ == 0 && folderGone_) {
      terminal::PrintError("q57tm3dl-cli: " + settings_.folder + ": " +
                           station::Say(StationText::kFolderRemoved));
    }
    events_.Stopped(stopReason_, stopSignal_, exitCode, tally_, Elapsed());
    return exitCode;
  }

 private:
  bool Screen() const { return settings_.output == OutputMode::kScreen; }
  double Elapsed() const { return SecondsBetween(start_, Clock::now()); }

  // The first signal stops the station (every run is interrupted and logs itself); a second one
  // ends the workers still running at once.
  void HandleSignals() {
    if (!stopping_ && PendingInterrupt() != 0) Stop("signal", PendingInterrupt());
    if (SecondInterrupt() != 0 && !killed_) {
      killed_ = true;
      for (auto& slot : slots_) slot->worker.Kill();
    }
  }

  SlotEntry& AddSlot(const std::string& name, const std::string& path, station::Source source,
                     Time now) {
    slots_.push_back(std::make_unique<SlotEntry>(name, path, source, now));
    events_.Slot(name, path);
    Touch(*slots_.back());
    return *slots_.back();
  }

  // A slot's row has changed.
  void Touch(SlotEntry& slot) {
    slot.changed = ++changes_;
    dirty_ = true;
  }

  SlotEntry* Find(const std::string& name) {
    for (auto& slot : slots_) {
      if (slot->name == name) return slot.get();
    }
    return nullptr;
  }

  int LiveWorkers() const {
    int live = 0;
    for (const auto& slot : slots_) live += slot->worker.Running() ? 1 : 0;
    return live;
  }

  void EntryAdded(const std::string& name, Time now) {
    SlotEntry* slot = Find(name);
    if (slot == nullptr) {
      slot = &AddSlot(name, folder_.PathOf(name), station::Source::kFolder, now);
    }
    const bool serialPort = station::IsSerialPort(slot->path);
    if (slot->machine.EntryAdded(serialPort, now) == SlotChange::kPlugged) {
      events_.Plugged(name, serialPort);
      Touch(*slot);
    }
  }

  void EntryRemoved(const std::string& name, Time now) {
    SlotEntry* slot = Find(name);
    if (slot == nullptr) return;
    const SlotChange change = slot->machine.EntryRemoved(now);
    if (change == SlotChange::kRemoved) {
      if (slot->probe.Active()) {
        slot->probe.Cancel();
        slot->machine.ProbeCancelled();
      }
      events_.Removed(name, false);
    } else if (change == SlotChange::kPulled) {
      // The unit left in the middle of its run: its worker ends at once and the kernel closes the
      // port; the run is logged here as the line's failure.
      slot->worker.Kill();
      events_.Removed(name, true);
    }
    Touch(*slot);
  }

  void StartDueProbes(Time now) {
    for (auto& slot : slots_) {
      const std::optional<station::ProbeKind> kind = slot->machine.ProbeDue(now);
      if (!kind) continue;
      slot->machine.ProbeStarted(now);
      if (!slot->probe.Start(slot->path, *kind, now)) ProbeEnded(*slot, now);
    }
  }

  void ProbeEnded(SlotEntry& slot, Time now) {
    const station::ProbeResult result = slot.probe.Result();
    switch (slot.machine.ProbeEnded(result.answer, now)) {
      case SlotChange::kArrived:
        slot.info = result.info;
        events_.Arrived(slot.name, result);
        StartRun(slot);
        break;
      case SlotChange::kRemoved:
        events_.Removed(slot.name, false);
        break;
      default:
        break;
    }
    Touch(slot);
  }

  void StartRun(SlotEntry& slot) {
    slot.unit = ++units_;
    slot.hasResult = false;
    slot.outcome = RunOutcome{};
    slot.status = Status{};
    slot.status.percent = "***%";
    slot.status.recordsTotal = settings_.recordsTotal;
    slot.percent = -1;
    slot.firmware = DeviceFirmware::kUnchanged;
    events_.Started(slot.name, slot.unit);
    std::vector<std::string> options = settings_.workerOptions;
    const std::vector<std::string> slotOptions = WorkerSlotOptions(slot.name);
    options.insert(options.end(), slotOptions.begin(), slotOptions.end());
    const int log = settings_.log != nullptr ? settings_.log->Descriptor() : -1;
    if (!slot.worker.Start(slot.path, options, log)) {
      RunEnded(slot, LogNote(Note::kWorkerNotStarted));
    }
  }

  void TakeReport(SlotEntry& slot, const Report& report) {
    if (report.kind == Report::Kind::kStatus) {
      if (report.change) slot.changed = ++changes_;
      slot.status = report.status;
      slot.firmware = report.firmware;
      dirty_ = true;
      const int percent = static_cast<int>(std::clamp(slot.status.fraction, 0.0, 1.0) * 100);
      if (percent != slot.percent) {
        slot.percent = percent;
        events_.Progress(slot.name, slot.unit, percent, slot.status);
      }
      return;
    }
    slot.outcome = report.outcome;
    slot.hasResult = true;
    if (!report.logError.empty()) {
      const std::string path = settings_.log != nullptr ? settings_.log->Path() : std::string();
      terminal::PrintError(LogLineNotWritten(path, slot.name, report.logError));
    }
  }

  // The worker has ended. One that reported its result has logged it itself; for one that did
  // not (its unit pulled, ended at once, vanished) what is known is logged here.
  void RunEnded(SlotEntry& slot, const std::string& why) {
    const Time now = Clock::now();
    RunOutcome& o = slot.outcome;
    if (!slot.hasResult) {
      o.time = NowIso8601();
      o.candidates = {slot.path};
      // Records went: the unit was there. Otherwise whether it was is not known.
      if (slot.status.recordsSent > 0) o.port = slot.path;
      o.recordsTotal = settings_.recordsTotal;
      o.recordsSent = slot.status.recordsSent;
      o.totalSeconds = slot.worker.Started() == WorkerProcess::Clock::time_point{}
                           ? 0
                           : SecondsBetween(slot.worker.Started(), now);
      o.info = slot.info;
      o.result = RunResult::kFailed;
      o.note = why;
      if (slot.machine.pulled()) {
        // Taken from its socket: the line to the unit failed, whatever the run was doing.
        o.failureCode = kLineFailed;
        o.note = kUnitRemovedNote;
      } else if (stopping_ && stopSignal_ != 0) {
        o.result = RunResult::kInterrupted;
        o.signalNumber = stopSignal_;
        o.firmware = slot.firmware;
        o.note = killed_ ? LogNote(Note::kSecondSignal) : std::string();
      }
      o.slot = slot.name;
      if (settings_.log != nullptr && !settings_.log->Append(o, settings_.logImage)) {
        terminal::PrintError(LogLineNotWritten(settings_.log->Path(), slot.name,
                                               std::strerror(settings_.log->AppendError())));
      }
    }
    tally_.Count(o);
    slot.last = station::ResultText(o);
    events_.Ended(slot.name, slot.unit, o);
    slot.machine.RunEnded(now);
    Touch(slot);
  }

  // Stops the station: probes end at once, every run is interrupted and still logged.
  void Stop(const std::string& reason, int signalNumber) {
    stopping_ = true;
    stopReason_ = reason;
    stopSignal_ = signalNumber;
    for (auto& slot : slots_) {
      if (slot->probe.Active()) {
        slot->probe.Cancel();
        slot->machine.ProbeCancelled();
      }
      slot->worker.Signal(signalNumber != 0 ? signalNumber : SIGTERM);
      if (slot->worker.Running()) slot->changed = ++changes_;
    }
    dirty_ = true;
  }

  Time NextDraw() const {
    return dirty_ ? lastDraw_ + kRedrawInterval : lastDraw_ + kClockInterval;
  }

  // One turn: waits for the folder, the workers, the probes or the next deadline, and handles
  // what happened.
  void Wait() {
    std::vector<pollfd> fds;
    enum class Owner { kFolder, kWorker, kProbe, kSignal };
    std::vector<std::pair<Owner, SlotEntry*>> owners;
    if (folder_.Descriptor() >= 0) {
      fds.push_back(pollfd{folder_.Descriptor(), POLLIN, 0});
      owners.emplace_back(Owner::kFolder, nullptr);
    }
    std::optional<Time> wake;
    const auto wakeAt = [&wake](Time t) {
      if (!wake || t < *wake) wake = t;
    };
    for (auto& slot : slots_) {
      if (slot->worker.Running()) {
        fds.push_back(pollfd{slot->worker.ReportDescriptor(), POLLIN, 0});
        owners.emplace_back(Owner::kWorker, slot.get());
      }
      if (slot->probe.Active()) {
        fds.push_back(pollfd{slot->probe.Descriptor(), POLLIN, 0});
        owners.emplace_back(Owner::kProbe, slot.get());
        wakeAt(slot->probe.Deadline());
      } else if (!stopping_) {
        if (const std::optional<Time> next = slot->machine.NextProbe()) wakeAt(*next);
      }
    }
    if (Screen()) wakeAt(NextDraw());
    fds.push_back(pollfd{WakeDescriptor(), POLLIN, 0});
    owners.emplace_back(Owner::kSignal, nullptr);

    int timeoutMs = -1;
    if (wake) {
      const auto left = std::max(Clock::duration::zero(), *wake - Clock::now());
      // Rounded up: a wake-up before the deadline would find nothing to do.
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    const Time now = Clock::now();
    if (ready < 0) return;  // a signal: the loop looks at it

    for (std::size_t i = 0; i < fds.size(); ++i) {
      const auto [owner, slot] = owners[i];
      const short revents = fds[i].revents;
      if (owner == Owner::kSignal) {
        if (revents != 0) DrainWakeDescriptor();
      } else if (owner == Owner::kFolder) {
        if (revents != 0) ReadFolder(now);
      } else if (owner == Owner::kWorker) {
        if (revents == 0) continue;
        slot->worker.ReadReports(settings_.recordsTotal,
                                 [&](const Report& report) { TakeReport(*slot, report); });
        if (!slot->worker.Running()) RunEnded(*slot, slot->worker.EndNote());
      } else if (slot->probe.Active() && (revents != 0 || now >= slot->probe.Deadline())) {
        bool ended = slot->probe.Advance(now);
        if (!ended && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
          slot->probe.Cancel();
          ended = true;
        }
        if (ended) ProbeEnded(*slot, now);
      }
    }
  }

  void ReadFolder(Time now) {
    const station::FolderWatch::Handlers handlers{
        [&](const std::string& name) { EntryAdded(name, now); },
        [&](const std::string& name) { EntryRemoved(name, now); }};
    if (!folder_.Read(handlers) && !stopping_) {
      folderGone_ = true;
      Stop("folder-removed", 0);
    }
  }

  std::string StateText(const SlotEntry& slot) const {
    switch (slot.machine.state()) {
      case SlotState::kEmpty:
        return station::Say(StationText::kNoUnit);
      case SlotState::kNotAPort:
        return station::Say(StationText::kNotAPort);
      case SlotState::kWaiting:
        return station::Say(slot.machine.source() == station::Source::kFolder
                                ? StationText::kWaitingForReply
                                : StationText::kWaitingForUnit);
      case SlotState::kRunning:
        if (stopping_ || slot.machine.pulled()) return station::Say(StationText::kStopping);
        return slot.status.activity;
      case SlotState::kRemoveUnit:
        return station::Say(StationText::kRemoveUnit);
    }
    return {};
  }

  // The whole screen, redrawn in place over the one before.
  void Draw() {
    station::ScreenHeader header;
    header.title = settings_.folder.empty()
                       ? station::FixedPorts(static_cast<int>(settings_.ports.size()))
                       : settings_.folder;
    header.tally = tally_;
    header.seconds = Elapsed();
    std::vector<station::ScreenRow> rows;
    for (const auto& slot : slots_) {
      station::ScreenRow row;
      row.name = slot->name;
      row.group = slot->machine.state() == SlotState::kRunning ? station::Say(StationText::kWriting)
                                                               : StateText(*slot);
      row.state = StateText(*slot);
      row.changed = slot->changed;
      row.showBar = slot->unit > 0 && (slot->machine.state() == SlotState::kRunning ||
                                       slot->machine.state() == SlotState::kRemoveUnit);
      row.status = slot->status;
      row.info = slot->info;
      row.last = slot->last;
      rows.push_back(row);
    }
    terminal::ShowBlock(
        station::StationScreen(header, rows, terminal::Columns() - 1, terminal::Rows()));
    dirty_ = false;
    lastDraw_ = Clock::now();
  }

  const StationSettings& settings_;
  EventStream events_;
  station::FolderWatch folder_;
  std::vector<std::unique_ptr<SlotEntry>> slots_;
  station::Tally tally_;
  int units_ = 0;
  long changes_ = 0;
  Time start_{};
  bool stopping_ = false;
  bool folderGone_ = false;
  std::string stopReason_;
  int stopSignal_ = 0;
  bool killed_ = false;  // a second signal ended the workers at once
  bool dirty_ = false;
  Time lastDraw_{};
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
    for (std::size_t j = 0; j < i; ++j) {
      if (paths[j] == path) return "port " + path + " is given twice";
    }
  }
  settings->ports = paths;
  return {};
}

int RunStation(const StationSettings& settings) {
  Station station(settings);
  return station.Run();
}

}  // namespace cli
