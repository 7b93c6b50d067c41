#include "cli/texts/language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace cli {

Language ChooseLanguage(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* chosen = nullptr;
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value != nullptr && value[0] != '\0') {
      chosen = value;
      break;
    }
  }
  if (chosen != nullptr && std::strncmp(chosen, "ja", 2) == 0) return Language::kJapanese;
  return Language::kEnglish;
}

Language LanguageFromEnvironment() {
  return ChooseLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace cli
