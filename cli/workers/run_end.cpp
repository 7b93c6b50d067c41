/*
 * Settles what a run's record says once the run is over. OnTopOf joins what the run found with
 * what its parent knew, CutShort rewrites the end of a record whose run was stopped from outside,
 * and Vanished starts from OnTopOf and fills in an end that no worker reported.
 */
#include "cli/workers/run_end.h"

#include "cli/texts/texts.h"

namespace cli {

RunRecord OnTopOf(const RunRecord& known, RunRecord found, const RecordContext& context) {
  // Both are taken over together, and only when the run has neither, so that the record never
  // mixes one source's ident with the other's info.
  if (found.ident.empty() && found.info.empty()) {
    found.ident = known.ident;
    found.info = known.info;
  }
  if (!known.time.empty()) found.time = known.time;
  if (!known.candidates.empty()) found.candidates = known.candidates;
  found.slot = known.slot;
  found.label = known.label;
  found.runId = known.runId;
  // Comes last, because the identity it searches may have been replaced above.
  FindFields(&found, context);
  return found;
}

void CutShort(RunRecord* r, RunCut how, DeviceFirmware reached, int signal) {
  if (r->result == RunResult::kOk) return;
  if (how == RunCut::kUnitRemoved) {
    r->signalNumber = 0;
    if (reached == DeviceFirmware::kComplete) {
      r->result = RunResult::kOk;
      r->failureCode = 0;
      r->firmware = DeviceFirmware::kNotTold;
      r->note = LogNote(Note::kRemovedAfterCompletion);
      return;
    }
    // A removal before completion is a failure with the line's code, not an interruption, and no
    // signal is named for it.
    r->result = RunResult::kFailed;
    r->failureCode = kLineFailedCode;
    r->firmware = reached;
    r->note = LogNote(Note::kUnitRemoved);
    return;
  }
  r->result = RunResult::kInterrupted;
  r->failureCode = 0;
  r->firmware = reached;
  switch (how) {
    case RunCut::kStationStopped:
      r->signalNumber = 0;
      r->note = LogNote(Note::kStationStopped);
      break;
    case RunCut::kSignal:
      r->signalNumber = signal;
      r->note.clear();
      break;
    case RunCut::kSecondSignal:
      r->signalNumber = signal;
      r->note = LogNote(Note::kSecondSignal);
      break;
    case RunCut::kParentGone:
      r->signalNumber = signal;
      r->note = LogNote(Note::kSupervisorEnded);
      break;
    // Handled before the switch; listed so that the switch names every value.
    case RunCut::kUnitRemoved:
      break;
  }
}

RunRecord Vanished(const RunRecord& known, const RunRecord& shown, int recordsTotal, double seconds,
                   const std::string& how, const RecordContext& context) {
  RunRecord r = OnTopOf(known, shown, context);
  r.recordsTotal = recordsTotal;
  // Records went or the device answered: it was there. Otherwise whether it was is not known.
  if (r.port.empty() && (r.recordsSent > 0 || !r.ident.empty()) && !r.candidates.empty()) {
    // A worker is given one candidate, so the first is the port it used.
    r.port = r.candidates.front();
  }
  r.totalSeconds = seconds;
  // What the worker had shown was a record in progress, so its result, code, signal and firmware
  // are all overwritten: none of them tells how the run ended.
  r.result = RunResult::kFailed;
  r.failureCode = 0;
  r.signalNumber = 0;
  r.firmware = DeviceFirmware::kNotTold;
  r.note = how;
  return r;
}

}  // namespace cli
