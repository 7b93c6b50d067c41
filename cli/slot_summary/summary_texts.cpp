/*
 * Words the two refusals of --summary, choosing the language through Japanese() at the time of the
 * call.
 */
#include "cli/slot_summary/summary_texts.h"

#include "cli/texts/texts.h"

namespace cli::slot_summary {

std::string SummaryWithoutHistory() {
  if (Japanese()) return "--summary は --history と共に指定します";
  return "--summary goes with --history";
}

std::string SummaryTakesOnlyTimes(const std::vector<std::string>& refused) {
  std::string listed;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const bool last = i + 1 == refused.size();
    // In English the last option is joined with "or": three give "a, b or c", two give "a or b".
    // Japanese uses the same mark throughout.
    listed += (i == 0 ? "" : last && !Japanese() ? " or " : Japanese() ? "、" : ", ") + refused[i];
  }
  if (Japanese()) {
    return "--summary はスロットごとにすべてのユニットを数えます。--since、--until、--format "
           "と共に指定でき、" +
           listed + " は指定できません";
  }
  return "--summary counts every unit by slot: it takes --since, --until and --format, not " +
         listed;
}

}  // namespace cli::slot_summary
