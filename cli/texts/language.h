// The language of the front end's texts and the encoding they are written in: English unless the
// locale for messages is Japanese and the locale for characters can carry Japanese text.
#pragma once

#include <string>

namespace cli {

enum class Language { kEnglish, kJapanese };

// The locale for messages is the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// (nullptr: not set); Japanese when it starts with "ja".
Language ChooseLanguage(const char* lcAll, const char* lcMessages, const char* lang);
// The same from this process's environment.
Language LanguageFromEnvironment();

// The codeset part of a locale name: "eucJP" of "ja_JP.eucJP@x"; empty when it has none.
std::string CodesetOfLocaleName(const std::string& name);
// A codeset as iconv names it: "UTF-8", "EUC-JP", "SHIFT_JIS", "CP932", "ASCII" for the spellings
// locales use (utf8, eucJP, ujis, SJIS, PCK, ANSI_X3.4-1968 ...); any other name unchanged.
std::string CanonicalCodeset(const std::string& codeset);

// The encoding of the output: that of the locale for characters (LC_ALL, LC_CTYPE, LANG as the C
// library picks it) as the system knows it; for a locale the system does not have, the codeset its
// name gives ("ja_JP.eucJP"); empty when neither says (e.g. "ja_JP" not installed).
std::string OutputCodesetFromEnvironment();

struct TextChoice {
  Language language = Language::kEnglish;
  std::string convertTo;  // iconv name of the output's encoding; empty: the texts' UTF-8 as it is
};

// Japanese goes out in UTF-8 as it is, or converted into another encoding that can carry it
// (`canCarryJapanese` is asked); otherwise the texts are English, which every encoding carries.
TextChoice ChooseTexts(Language wanted, const std::string& outputCodeset,
                       bool (*canCarryJapanese)(const std::string& iconvName));
// The choice for this process: its environment, and iconv for what an encoding can carry.
TextChoice TextChoiceFromEnvironment();

}  // namespace cli
