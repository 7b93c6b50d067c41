// One slot of the station as an object: its entry or fixed port, its rules (Slot), its probe and
// the lock of the device it leads to, its worker, and the loop's sources of these, which it
// registers and removes itself. Every event of the slot comes from here, with the state the slot
// decided (event_state.h). The station is the registry of its slots: it feeds each what its
// folder's look found, and gives them what they share (SlotHost).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "cli/event_loop/event_loop.h"
#include "cli/events/events.h"
#include "cli/station/slot_table.h"
#include "cli/station/port_probe.h"
#include "cli/station/slot.h"
#include "cli/station/station_lock.h"
#include "cli/workers/run_end.h"
#include "cli/workers/worker_pool.h"

namespace cli::station {

// What a slot asks of its station.
class SlotHost {
 public:
  virtual EventLoop& Loop() = 0;
  virtual WorkerPool& Workers() = 0;
  virtual void Emit(const events::Event& event) = 0;
  // The station stops: no probe starts any more.
  virtual bool Stopping() const = 0;
  // Whether the runs can be recorded now, and why not (the last Recording).
  virtual const events::Recording& Recording() const = 0;
  // The shift's next unit.
  virtual int NextUnit() = 0;
  // A device's lock that failed for want of its lock file (said once for the station).
  virtual void LockFailed(const std::string& file, int error) = 0;
  // How the station's stop cut its runs short (`signal`: the signal's number); nullopt while it
  // runs.
  virtual std::optional<RunCut> StopCut(int* signal) const = 0;
  // A run of a slot started, or ended (its event told).
  virtual void RunStarted() = 0;
  virtual void RunEnded() = 0;

 protected:
  ~SlotHost() = default;
};

class StationSlot {
 public:
  StationSlot(SlotHost& host, std::string name, std::string path, std::string label, Source source,
              Time now);
  // Its sources leave the loop with it.
  ~StationSlot();
  StationSlot(const StationSlot&) = delete;
  StationSlot& operator=(const StationSlot&) = delete;

  const std::string& name() const { return name_; }
  // A worker writes its unit.
  bool Running() const { return worker_ >= 0; }

  // Says that the slot is there (slot_added).
  void Announce();
  // A fixed port's lock, taken when the station started.
  void TakeLock(StationLock lock) { lock_ = std::move(lock); }
  // Sets its next probe, if its rules want one.
  void Schedule();

  // What the station's look at its folder found for its name.
  void Plug(const EntryTarget& target, Time now);
  void Unplug(Time now);
  // Its entry is a second name of the device `of` holds: never probed.
  void MarkAlias(const std::string& of);
  // The slot carries on under another name: the same unit.
  void Rename(const std::string& to, const std::string& label, const std::string& path);
  // Its name has gone for good: its event, to tell once it has left the registry; none while a
  // run still ends, which keeps it under no name of the folder until then.
  std::optional<events::SlotDropped> Drop();

  // Whether the station takes units changed: a probe for a unit stops while nothing could record
  // its run, and the slot says why.
  void RecordingChanged(bool takingUnits);
  // The station stops: its probe ends at once (its run is stopped by the station's signal).
  void Stop();

 private:
  template <typename Event>
  Event For() const;
  events::SlotState State() const;

  void StartProbe();
  void ArmProbeDeadline();
  void EndProbeWatches();
  void CancelProbe();
  void ProbeReady(short revents);
  bool Lock();
  void ShowUnavailable(const std::string& reason, const std::string& detail);
  void ProbeNotStarted(int error);
  void ProbeEnded(const ProbeResult& result, Time now);
  void StartRun();
  void TakeStatus(const Report& report);
  void RunEnded(const WorkerEnd& end);

  SlotHost& host_;
  EventLoop& loop_;
  std::string name_;   // the folder entry, or the fixed port as given
  std::string path_;   // what the probe and the worker open
  std::string label_;  // --labels
  Slot machine_;
  PortProbe probe_;
  dev_t device_ = 0;  // what the port leads to (0: not known)
  StationLock lock_;  // the device's, held while the slot may write it
  EventLoop::Id probeWatch_ = 0;
  EventLoop::Id probeTimer_ = 0;
  EventLoop::Id nextProbe_ = 0;
  std::string unavailable_;  // the reason shown, while the port cannot be used
  std::string aliasOf_;      // the slot whose unit its entry is a second name of

  // The current or last run.
  WorkerPool::Id worker_ = -1;
  EventLoop::Id killTimer_ = 0;
  int unit_ = 0;
  std::string runId_;
  int percent_ = -1;
  int step_ = -1;
  std::string ident_;  // the probe's answers
  std::string info_;
  RunResult lastResult_ = RunResult::kOk;
};

}  // namespace cli::station
