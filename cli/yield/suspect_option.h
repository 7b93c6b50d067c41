// --suspect-after N: how many failed units in a row make a slot suspect (0: never).
#pragma once

#include <optional>
#include <string>

namespace cli::yield {

// N as a whole number of 0 or more, written in decimal digits only; none for anything else.
std::optional<int> ParseSuspectAfter(const std::string& text);

// The errors in the arguments, in the chosen language.
std::string BadSuspectAfter(const std::string& text);
std::string SuspectAfterWithoutStation();

}  // namespace cli::yield
