#include "cli/sinks/store_sink.h"

#include "cli/store/store_texts.h"
#include "cli/terminal/terminal.h"

namespace cli::sinks {

StoreSink::StoreSink(store::RunStore& store, store::StoreContext context,
                     std::function<void(const events::Event&)> emit)
    : store_(store), context_(std::move(context)), emit_(std::move(emit)) {}

void StoreSink::Take(const events::Event& event) {
  const auto* ended = std::get_if<events::Ended>(&event);
  if (ended == nullptr || ended->stored) return;
  const std::string error = store_.Record(ended->outcome, context_);
  if (error.empty()) return;
  lost_ = true;
  terminal::PrintError(store::RunNotRecorded(store_.Path(), ended->slot, error));
  events::RecordLost lost;
  lost.slot = ended->slot;
  lost.label = ended->label;
  lost.runId = ended->outcome.runId;
  lost.path = store_.Path();
  lost.reason = error;
  emit_(lost);
}

}  // namespace cli::sinks
