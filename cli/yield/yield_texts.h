// What the suspect watch tells the operator, in English and Japanese. The language is given, so
// that the screen (the station's language) and the page (the browser's) each take their own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/texts/language.h"
#include "cli/yield/suspect_watch.h"

namespace cli::yield {

enum class YieldText {
  kSuspect,         // the state word of a suspect slot
  kCheckSocket,     // what to do about a suspect slot
  kEverySlotFails,  // the station's verdict
  kCleared,         // a suspect slot wrote a unit ok (or went)
  kOkAgain,         // the verdict ended: a unit was written ok
  kCount,           // last: the number of texts (each has its entry in both languages: checked)
};

const char* Say(YieldText text, Language language);

// A failed unit as the operator finds it again: its serial number, else "unit 12".
std::string UnitName(const FailedUnit& unit, Language language);

// A suspect slot's failures and the units to retest: "012: 3 (SN 57000123, unit 7, unit 9)".
std::string SuspectDetail(const std::map<int, int>& codes, const std::vector<FailedUnit>& units,
                          Language language);

}  // namespace cli::yield
