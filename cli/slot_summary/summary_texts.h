// The refusals of --summary, in English and Japanese.
#pragma once

#include <string>

namespace cli::slot_summary {

std::string SummaryWithoutHistory();
// --summary counts every unit of the time asked for: --unit and --result do not go with it.
std::string SummaryTakesOnlyTimes();

}  // namespace cli::slot_summary
