// --labels FILE: the names the operators give the slots ("Socket 3"). One line per slot: the
// folder entry's name or the port as given, then a tab or spaces, then the label (the rest of the
// line). `#` starts a comment; blank lines are skipped.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cli::station {

struct SlotLabels {
  std::map<std::string, std::string> byName;
  std::vector<std::string> order;  // the names in the file's order
  // The label of a slot, empty when it has none.
  std::string Of(const std::string& name) const;
};

// An error text ("FILE:LINE: reason"), empty when the file was read.
std::string ReadSlotLabels(const std::string& path, SlotLabels* labels);

}  // namespace cli::station
