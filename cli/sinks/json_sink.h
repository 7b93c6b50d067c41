// --json: every event as one JSON line on stdout (the schema of cli/README.md).
#pragma once

#include "cli/events/events.h"

namespace cli::sinks {

class JsonSink : public events::Sink {
 public:
  void Take(const events::Event& event) override;
};

}  // namespace cli::sinks
