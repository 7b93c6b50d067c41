// The order slots are shown in, on the screen, the page and /state: the labels file's order when
// there is one (slots it does not name after those it does), and natural order otherwise, numbers
// as numbers, so that "Bay 2" comes before "Bay 10" as operators count.
#pragma once

#include <string>
#include <vector>

namespace cli::views {

// Whether `a` comes before `b` in natural order: runs of digits compare as numbers (leading zeros
// aside; fewer of them first when the numbers are equal), everything else byte by byte.
bool NaturalLess(const std::string& a, const std::string& b);

// Whether slot `a` is shown before slot `b`; `labelled`: the slots the labels file names, in its
// order (empty without one).
bool SlotBefore(const std::string& a, const std::string& b,
                const std::vector<std::string>& labelled);

}  // namespace cli::views
