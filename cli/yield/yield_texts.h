// What the suspect watch tells the operator, in English and Japanese. The language is given, so
// that the screen (the station's language) and the page (the browser's) each take their own.
#pragma once

#include <string>

#include "cli/texts/language.h"
#include "cli/yield/suspect_watch.h"

namespace cli::yield {

enum class YieldText {
  kSuspect,         // the state word of a suspect slot
  kCheckSocket,     // what to do about a suspect slot
  kEverySlotFails,  // the station's verdict
  kCount,           // last: the number of texts (each has its entry in both languages: checked)
};

const char* Say(YieldText text, Language language);

// A failed unit as the operator finds it again: its serial number, else "unit 12".
std::string UnitName(const FailedUnit& unit, Language language);

}  // namespace cli::yield
