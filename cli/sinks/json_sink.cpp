#include "cli/sinks/json_sink.h"

#include "cli/events/event_json.h"
#include "cli/terminal/terminal.h"

namespace cli::sinks {

void JsonSink::Take(const events::Event& event) {
  // Progress at most once per whole percent: a new step alone is for the screen.
  if (const auto* progress = std::get_if<events::Progress>(&event)) {
    if (!progress->newPercent) return;
  }
  terminal::PrintData(events::JsonLine(event) + "\n");
}

}  // namespace cli::sinks
