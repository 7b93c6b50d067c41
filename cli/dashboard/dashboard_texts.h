// The dashboard page's words in English and Japanese, chosen per request by the browser's
// language (Accept-Language), whatever the station's own.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/texts/language.h"

namespace cli::dashboard {

// The language an Accept-Language header prefers: Japanese when "ja" weighs more than "en", or
// as much and is listed first (and more than nothing); English otherwise, and for an absent or
// unreadable header.
Language PageLanguage(const char* acceptLanguage);

// Every word the page shows, as JSON: {"lang", "states": {word: text}, "actions": {...},
// "reasons": {"009": text}, "words": {...}}.
nlohmann::json PageTexts(Language language);

}  // namespace cli::dashboard
