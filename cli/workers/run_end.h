// The rules of a run's end, in one place for every role (the worker, --each, the station): what
// the run found on top of what its parent knew before it started, and how the record of a run
// reads when the run was cut short (its unit taken out, its station stopped, a signal) or its
// worker never said how it ended.
#pragma once

#include <string>

#include "cli/runs/run_record.h"

namespace cli {

// What the run found (`found`), on top of what its parent knew before it started (`known`: its
// id, start, port, slot and label, and with a station the unit's identity as its probe heard it).
// The unit's identity is the run's own where its detection got that far, else the probe's: one
// identity, never two. The fields found in the others (the serial) are found with `context`.
RunRecord OnTopOf(const RunRecord& known, RunRecord found, const RecordContext& context);

// Why a run ended other than by itself.
enum class RunCut {
  kUnitRemoved,     // its unit was taken from its socket during the run
  kStationStopped,  // its station stopped for a reason of its own (its folder removed)
  kSignal,          // a signal (SIGINT, SIGTERM, SIGHUP) stopped it
  kSecondSignal,    // a second signal ended its worker at once
  kParentGone,      // its supervisor or station ended, and with it the run
};

// The record of a run cut so. `reached`: what the device holds as far as the run got; `signal`:
// the signal's number (kSignal, kSecondSignal, kParentGone). A unit taken out after it reported
// completion holds its whole image: ok. A run already ok stays so.
void CutShort(RunRecord* record, RunCut how, DeviceFirmware reached, int signal = 0);

// The record of a run whose worker ended without saying how it ended (killed, crashed), from what
// it had shown (`shown`, its last report's record so far) on top of what was known: failed, with
// `how` (the worker's end: "the worker ended with signal 9") as its note, and its port where the
// unit was there (records went, or it answered). `seconds`: since the worker started.
RunRecord Vanished(const RunRecord& known, const RunRecord& shown, int recordsTotal, double seconds,
                   const std::string& how, const RecordContext& context);

}  // namespace cli
