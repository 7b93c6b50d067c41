// Checks, at compile time, of the tables that hold each text in English and Japanese: every
// enumerator of a text enum (those before its kCount) has its entry, in the enum's order, and
// neither language is left empty. A text added to an enum without its entry stops the build.
#pragma once

#include <cstddef>

namespace cli {

constexpr bool Written(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// `table` holds one entry per enumerator of Enum, in order; `keyOf(entry, index)` is the entry's
// enumerator, `english(entry)` and `japanese(entry)` its texts.
template <typename Enum, typename Entry, std::size_t N, typename KeyOf, typename English,
          typename Japanese>
constexpr bool EveryTextInBothLanguages(const Entry (&table)[N], KeyOf keyOf, English english,
                                        Japanese japanese) {
  if (N != static_cast<std::size_t>(Enum::kCount)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (keyOf(table[i], i) != static_cast<Enum>(i)) return false;
    if (!Written(english(table[i])) || !Written(japanese(table[i]))) return false;
  }
  return true;
}

// The same for a table of {english, japanese} pairs indexed by the enum.
template <typename Enum, typename Pair, std::size_t N>
constexpr bool EveryTextInBothLanguages(const Pair (&table)[N]) {
  return EveryTextInBothLanguages<Enum>(
      table, [](const Pair&, std::size_t i) { return static_cast<Enum>(i); },
      [](const Pair& pair) { return pair.english; },
      [](const Pair& pair) { return pair.japanese; });
}

}  // namespace cli
