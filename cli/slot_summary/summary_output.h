// --history --summary's output, in the forms of --history: a table for people (a device's or a
// folder's control characters escaped), CSV for a spreadsheet (RFC 4180, CR LF, a field that a
// spreadsheet would take for a formula quoted and led by '), JSON lines for programs.
//
//   table  station  slot  label  ok  failed  yield  failed by code
//          yield as a percentage to a tenth, cut rather than rounded (one failure in 10,000 never
//          reads 100.0 %); codes as "009: 3, 012: 1", "none" for a failure without a code
//   csv    station,slot,label,ok,failed,yield,failed_by_code   (yield 0..1, every digit)
//   json   {"station","slot","label","ok","failed","yield","failed_by_code":{"009":3,"none":1}}
//          slot and label null when the run had none
#pragma once

#include <string>
#include <vector>

#include "cli/slot_summary/slot_summary.h"
#include "cli/store/history.h"

namespace cli::slot_summary {

std::string FormatSummary(const std::vector<SlotUnits>& slots, store::HistoryFormat format);

// The failure codes with their units, "009: 3, 012: 1", codes in order and "none" last.
std::string CodesText(const SlotUnits& slot);

}  // namespace cli::slot_summary
