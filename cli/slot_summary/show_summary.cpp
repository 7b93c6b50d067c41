/*
 * Runs the summary as one command: the format is checked, one store is opened, its groups are
 * counted into a SlotSummary, and the slots are printed only after a count with no error and no
 * signal. The line's store is used whenever it is given, even beside a station's store. Messages
 * go to stderr, so stdout holds nothing but the summary.
 */
#include "cli/slot_summary/show_summary.h"

#include <cstdio>

#include "cli/signals/signal_owner.h"
#include "cli/slot_summary/slot_summary.h"
#include "cli/slot_summary/summary_output.h"
#include "cli/store/history.h"
#include "cli/store/postgres.h"
#include "cli/store/run_store.h"
#include "cli/store/store_texts.h"

namespace cli::slot_summary {
namespace {

constexpr int kSlotsFound = 0;
constexpr int kNoSlot = 1;
constexpr int kCannotCount = 2;

}  // namespace

int ShowSummary(const char* program, const SummaryRequest& request) {
  const auto say = [program](const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
  };
  store::HistoryFormat format = store::HistoryFormat::kTable;
  // An empty format keeps the table; an unknown one is refused before any store is opened.
  if (!request.format.empty() && !store::ParseHistoryFormat(request.format, &format)) {
    say(store::BadFormat(request.format));
    return kCannotCount;
  }
  const SummaryWindow window{request.since, request.until};
  SlotSummary summary;
  const auto take = [&summary](const UnitCount& count) { summary.Take(count); };
  std::string error;
  if (!request.lineStore.empty()) {
    store::PgConnection line;
    // A server that does not answer is waited for within its time-outs, and never past a signal.
    line.SetLimits(store::PgLimits{0, WakeDescriptor()});
    error = line.Connect(request.lineStore);
    if (error.empty()) error = CountLineUnits(line, window, take);
    // Looked at before the error, so that a wait cut by a signal ends with 128 + its number (130
    // for SIGINT) and not with 2.
    if (line.Woken() || PendingInterrupt() != 0) return InterruptExitCode(PendingInterrupt());
  } else {
    store::RunStore local;
    const std::string path = request.store.empty() ? store::DefaultStorePath() : request.store;
    error = local.OpenForReading(path);
    if (error.empty()) {
      // Lets a signal stop a long count; the check below then outranks the error this leaves.
      local.database().StopWhen([] { return PendingInterrupt() != 0; });
      error = CountStoreUnits(local, window, take);
    }
    if (PendingInterrupt() != 0) return InterruptExitCode(PendingInterrupt());
  }
  // Counts cut short would read as a slot's real yield: a failure prints none.
  if (!error.empty()) {
    say(error);
    return kCannotCount;
  }
  const std::vector<SlotUnits> slots = summary.Slots();
  const std::string text = FormatSummary(slots, format);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return slots.empty() ? kNoSlot : kSlotsFound;
}

}  // namespace cli::slot_summary
