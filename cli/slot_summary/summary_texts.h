// The refusals of --summary, in English and Japanese.
#pragma once

#include <string>
#include <vector>

namespace cli::slot_summary {

std::string SummaryWithoutHistory();
// --summary counts every unit of the time asked for: the filters of runs (`refused`: --unit,
// --result, --serial) do not go with it.
std::string SummaryTakesOnlyTimes(const std::vector<std::string>& refused);

}  // namespace cli::slot_summary
