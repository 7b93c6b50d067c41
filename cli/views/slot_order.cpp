/*
 * Compares two slot names for sorting. SlotBefore goes by their places in the labels list and
 * turns to NaturalLess when these are equal, as for two names the list lacks. NaturalLess walks
 * both names at once and mostly answers at the first difference.
 */
#include "cli/views/slot_order.h"

#include <algorithm>
#include <cstddef>

namespace cli::views {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  int zerosOrder = 0;  // the first difference in leading zeros, for numbers otherwise equal
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::size_t aStart = i;
      const std::size_t bStart = j;
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      const std::size_t aDigits = i;
      const std::size_t bDigits = j;
      while (i < a.size() && IsDigit(a[i])) ++i;
      while (j < b.size() && IsDigit(b[j])) ++j;
      const std::size_t aLength = i - aDigits;
      const std::size_t bLength = j - bDigits;
      // With leading zeros skipped, the longer run of digits is the larger number: 2 comes before
      // 10 by length 1 against 2. Nothing is converted to an integer, so a long number cannot
      // overflow.
      if (aLength != bLength) return aLength < bLength;
      const int digits = a.compare(aDigits, aLength, b, bDigits, bLength);
      if (digits != 0) return digits < 0;
      if (zerosOrder == 0 && aDigits - aStart != bDigits - bStart) {
        zerosOrder = aDigits - aStart < bDigits - bStart ? -1 : 1;
      }
      continue;
    }
    if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    }
    ++i;
    ++j;
  }
  // What is left of a name outranks the zeros: "a01" comes before "a1b", though "a1" comes before
  // "a01". Identical names give false, as a sort needs.
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return zerosOrder < 0;
}

bool SlotBefore(const std::string& a, const std::string& b,
                const std::vector<std::string>& labelled) {
  const auto aAt = std::find(labelled.begin(), labelled.end(), a);
  const auto bAt = std::find(labelled.begin(), labelled.end(), b);
  if (aAt != bAt) return aAt < bAt;  // a name the file does not give is at its end
  return NaturalLess(a, b);
}

}  // namespace cli::views
