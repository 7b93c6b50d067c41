// The words for what happens to a slot, in the chosen language: results, reasons a slot cannot be
// used, the stop's reason.
#pragma once

#include <string>

#include "cli/runs/run_record.h"

namespace cli::views {

// The last result as a row or a line shows it: "ok", "009 the device reported an error" ...
std::string ResultText(const RunRecord& outcome);
// "unit 12: ok (48.1 s); remove the unit" (the request left out once the unit is gone)
std::string UnitEndedLine(int unit, const std::string& result, double seconds, bool unitGone);
// A slot that cannot be used: "permission denied (join the group dialout)",
// "in use by another station (PID 1234)".
std::string UnavailableText(const std::string& reason, const std::string& detail);
// "a second name of pci-...-port0: not used"
std::string AliasText(const std::string& of);
// "renamed from X: the same unit"
std::string RenamedText(const std::string& from);
// "stdout did not keep up: 12 lines dropped"
std::string OutputDroppedText(const std::string& what, long count);

}  // namespace cli::views
