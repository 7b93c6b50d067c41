// --history --summary as a command: each slot's units from the station's store (--store, or the
// default one) or the line's (--line-store), printed once the store has counted them.
#pragma once

#include "cli/options/options.h"

namespace cli::slot_summary {

// 0 when a slot had units, 1 when none had, 2 for a store, a time or a format that cannot be
// used (nothing printed); 128 + the signal that ended the wait for a store.
int ShowSummary(const char* program, const Options& options);

}  // namespace cli::slot_summary
