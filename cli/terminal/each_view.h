// The block of --each on a terminal: one line a port while they fit the window; with more ports
// than rows, a compact view (the count of ports by state, then the ports that changed last), so
// that a redraw never scrolls.
#pragma once

#include <string>
#include <vector>

#include "cli/terminal/status_line.h"

namespace cli {

struct PortLine {
  enum class State { kRunning, kOk, kFailed };
  std::string port;
  Status status;
  State state = State::kRunning;
  long changed = 0;  // grows with every change of a port: the highest changed last
};

// At most rows - 1 lines (the cursor stays on the row below) of at most `columns` - 1 columns;
// `rows` 0: no limit. Long port names lose their start (as long as they are told apart) before
// the status lines lose what the runs are doing.
std::vector<std::string> EachBlock(const std::vector<PortLine>& ports, int columns, int rows);

}  // namespace cli
