// One slot of the station as a state machine: waiting, unit arrived, running, result shown (the
// unit has to go), unit gone, waiting again. It does no I/O: the station feeds it what its
// source saw (a folder entry added or removed, a probe's answer, a run's end) and asks it what
// to do next and when, so every rule lives here and is tested with a made-up clock.
#pragma once

#include <chrono>
#include <optional>

namespace cli::station {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// At most one probe a second per slot.
constexpr auto kProbeInterval = std::chrono::seconds(1);
// A unit on a fixed port that has not answered for this long after its run has gone. Only probes
// that opened the port and heard nothing count: a port another program holds says nothing.
constexpr auto kSilenceForGone = std::chrono::seconds(3);

enum class Source {
  kFolder,     // an entry of a watched folder: present while the unit is plugged in
  kFixedPort,  // a port whose adapter never leaves: units are switched on and off behind it
};

enum class SlotState {
  kEmpty,       // folder: no entry
  kNotAPort,    // folder: the entry is no serial port; it is never opened
  kWaiting,     // a port with no unit known on it: probed to identify one
  kRunning,     // a worker writes the unit
  kRemoveUnit,  // the run has ended: the unit has to go before the slot takes another
};

enum class ProbeKind {
  kIdentify,  // the detection dialogue: is a Q-57TM3 there?
  kPresence,  // does anything still answer?
};

struct ProbeAnswer {
  bool answered = false;    // any reply at all
  bool identified = false;  // it named itself as the product
  // The errno of an open or lock that failed (EBUSY, EACCES, ENOENT ...); 0 when the port was
  // opened. Whether a unit is there is then not known: it is neither an answer nor silence.
  int openError = 0;

  bool unknown() const { return openError != 0; }
};

// The answer of a probe that could not open or lock its port (`error` 0 is taken as EIO).
ProbeAnswer CouldNotOpen(int error);

// What a change means to the operator and the event stream.
enum class SlotChange {
  kNone,
  kPlugged,  // folder: an entry appeared
  kArrived,  // a unit identified itself: start its run
  kRemoved,  // the unit has gone (entry removed, or silent on a fixed port)
  kPulled,   // the unit was removed during its run: stop the run; it ends as failed 012
};

class Slot {
 public:
  Slot(Source source, Time now);

  Source source() const { return source_; }
  SlotState state() const { return state_; }
  // The entry is there (always for a fixed port).
  bool present() const { return present_; }
  // The current run's unit was removed before the run ended.
  bool pulled() const { return pulled_; }
  // The errno of the last probe's failed open or lock; 0 when it opened the port.
  int portError() const { return portError_; }

  SlotChange EntryAdded(bool serialPort, Time now);
  SlotChange EntryRemoved(Time now);

  // The probe to run now, if any (none while one is under way: ProbeStarted .. ProbeEnded).
  std::optional<ProbeKind> ProbeDue(Time now) const;
  // When ProbeDue turns true next; nullopt when nothing is due by time alone.
  std::optional<Time> NextProbe() const;
  void ProbeStarted(Time now);
  SlotChange ProbeEnded(const ProbeAnswer& answer, Time now);
  // The probe was dropped without an answer (its entry went, the station stops).
  void ProbeCancelled();

  // The worker could not start or its run ended.
  void RunEnded(Time now);

 private:
  Source source_;
  SlotState state_;
  bool present_;
  bool serialPort_ = true;  // the entry, when present, names a serial port
  bool pulled_ = false;
  bool probing_ = false;
  Time nextProbe_;
  Time lastHeard_{};  // the run's end, the last answer or the last probe that could not listen
  int portError_ = 0;
};

}  // namespace cli::station
