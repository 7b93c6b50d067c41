#include "cli/slot_summary/summary_texts.h"

#include "cli/texts/texts.h"

namespace cli::slot_summary {

std::string SummaryWithoutHistory() {
  if (Japanese()) return "--summary は --history と共に指定します";
  return "--summary goes with --history";
}

std::string SummaryTakesOnlyTimes() {
  if (Japanese()) {
    return "--summary はスロットごとにすべてのユニットを数えます。--since、--until、--format "
           "と共に指定でき、--unit と --result は指定できません";
  }
  return "--summary counts every unit by slot: it takes --since, --until and --format, not "
         "--unit or --result";
}

}  // namespace cli::slot_summary
