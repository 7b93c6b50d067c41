// The station on a terminal: a header with the shift's tally and one row per slot (name, state,
// bar, percent, rate, the unit's information line, what the record shows beside its result (the
// serial), the last result), each line within the terminal's width so that a block redrawn in
// place never wraps. In a narrow window whole
// fields give way so that the last result and the clock stay whole; no number is shown cut. With
// more slots than the window has rows, a line counts the slots by state and the slots that changed
// last follow. Only text is made here; the terminal's owner draws it.
#pragma once

#include <string>
#include <vector>

#include "cli/views/tally.h"
#include "cli/terminal/status_line.h"

namespace cli::views {

struct ScreenRow {
  std::string name;
  std::string group;     // the state in a word or two, for the count of a compact view
  std::string state;     // what the slot is doing: the run's activity while it runs
  bool showBar = false;  // a run is going or has ended on this slot
  Status status;         // of that run
  std::string info;      // the unit's answer to ati3
  // The record's fields shown beside the result of the unit whose result `last` is (the serial)
  std::string besideResult;
  std::string last;  // the last result on this slot
  long changed = 0;  // grows with every change: the highest changed last
};

struct ScreenHeader {
  std::string title;  // the folder, or how many ports
  Tally tally;
  double seconds = 0;  // since the station started
  std::string alert;   // on a line of its own under the header while not empty (not taking units)
};

// The lines to show (without line ends), each at most `columns` wide and at most `windowRows` - 1
// of them (the cursor stays on the row below); 0: no limit.
std::vector<std::string> StationScreen(const ScreenHeader& header,
                                       const std::vector<ScreenRow>& rows, int columns,
                                       int windowRows);

}  // namespace cli::views
