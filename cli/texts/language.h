// The language of the front end's texts: English unless the locale for messages is Japanese.
#pragma once

namespace cli {

enum class Language { kEnglish, kJapanese };

// The locale for messages is the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// (nullptr: not set); Japanese when it starts with "ja".
Language ChooseLanguage(const char* lcAll, const char* lcMessages, const char* lang);
// The same from this process's environment.
Language LanguageFromEnvironment();

}  // namespace cli
