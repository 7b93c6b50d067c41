// --history --summary as a command: each slot's units from the station's store (--store, or the
// default one) or the line's (--line-store), printed once the store has counted them.
#pragma once

#include <string>

namespace cli::slot_summary {

struct SummaryRequest {
  std::string format;     // --format: table (the default), csv or json
  std::string since;      // --since
  std::string until;      // --until
  std::string lineStore;  // --line-store: count the line's runs instead of the station's
  std::string store;      // --store; empty: the default one
};

// 0 when a slot had units, 1 when none had, 2 for a store, a time or a format that cannot be
// used (nothing printed); 128 + the signal that ended the wait for a store.
int ShowSummary(const char* program, const SummaryRequest& request);

}  // namespace cli::slot_summary
