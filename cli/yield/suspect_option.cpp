/*
 * Parses the value of --suspect-after strictly and words the errors for a bad value and for use
 * without --station.
 */
#include "cli/yield/suspect_option.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "cli/texts/texts.h"

namespace cli::yield {

std::optional<int> ParseSuspectAfter(const std::string& text) {
  // The digit test comes first because from_chars alone would accept "-1".
  if (text.empty() || !std::all_of(text.begin(), text.end(),
                                   [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::nullopt;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow an int: 2147483648 comes back as out of range and gives none,
  // not a wrapped number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string BadSuspectAfter(const std::string& text) {
  return Pick("--suspect-after takes a whole number of units, 0 or more (0: never): ",
              "--suspect-after には 0 以上の整数 (台数) を指定します (0: しない): ") +
         text;
}

std::string SuspectAfterWithoutStation() {
  return Pick("--suspect-after goes with --station",
              "--suspect-after は --station と共に指定します");
}

}  // namespace cli::yield
