/*
 * Picks, from environment strings, the language of the texts and the encoding they must be
 * converted to. TextChoiceFromEnvironment runs the whole path: one lookup settles the language, a
 * second asks the C library for the output's codeset, and ChooseTexts joins the two answers, with
 * a trial conversion through iconv when the encoding is neither UTF-8 nor ASCII. The deciding
 * functions take their inputs as parameters, so they can be run with made-up locales without
 * touching the process. Nothing is stored here; the result goes back as a TextChoice.
 */
#include "cli/texts/language.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace cli {
namespace {

const char* FirstSet(std::initializer_list<const char*> values) {
  for (const char* value : values) {
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

// Whether the converter takes a Japanese text whole (no character it cannot write).
bool IconvCarriesJapanese(const std::string& iconvName) {
  iconv_t cd = iconv_open(iconvName.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char sample[] = "ダウンロード終了しました。一度電源を切り10秒以上間をとってください";
  char out[256];
  char* from = sample;
  std::size_t fromLeft = std::strlen(sample);
  char* to = out;
  std::size_t toLeft = sizeof out;
  const std::size_t result = iconv(cd, &from, &fromLeft, &to, &toLeft);
  iconv_close(cd);
  // iconv returns how many characters it had to replace by something else, or -1 on an error, so
  // only 0 with no input left means the sample went over unchanged. The output buffer must hold
  // the whole converted sample, or a usable encoding would be refused.
  return result == 0 && fromLeft == 0;
}

}  // namespace

Language ChooseLanguage(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* chosen = FirstSet({lcAll, lcMessages, lang});
  // Only the first two letters count, so "ja", "ja_JP.UTF-8" and "ja_JP.eucJP" match; with no
  // variable set the answer is English.
  if (chosen != nullptr && std::strncmp(chosen, "ja", 2) == 0) return Language::kJapanese;
  return Language::kEnglish;
}

Language LanguageFromEnvironment() {
  return ChooseLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::string CodesetOfLocaleName(const std::string& name) {
  const std::string base = name.substr(0, name.find('@'));  // language_TERRITORY.codeset
  const std::size_t dot = base.find('.');
  return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

std::string CanonicalCodeset(const std::string& codeset) {
  std::string key;
  // Case and punctuation are dropped before the lookup: "EUC-JP" and "eucJP" both become "eucjp".
  for (const char c : codeset) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  struct Alias {
    const char* key;
    const char* name;
  };
  static constexpr Alias kAliases[] = {
      {"utf8", "UTF-8"},         {"eucjp", "EUC-JP"},       {"ujis", "EUC-JP"},
      {"sjis", "SHIFT_JIS"},     {"shiftjis", "SHIFT_JIS"}, {"mskanji", "SHIFT_JIS"},
      {"cp932", "CP932"},        {"windows31j", "CP932"},   {"pck", "CP932"},
      {"ansix3.41968", "ASCII"}, {"ansix341968", "ASCII"},  {"ascii", "ASCII"},
      {"usascii", "ASCII"},
  };
  for (const Alias& alias : kAliases) {
    if (key == alias.key) return alias.name;
  }
  return codeset;
}

std::string OutputCodesetFromEnvironment() {
  // Asked of a locale object of its own: the process's locale stays "C" for everything else.
  const locale_t known = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (known != static_cast<locale_t>(nullptr)) {
    // The name belongs to the locale object, so it is copied into the string before freelocale.
    std::string codeset = nl_langinfo_l(CODESET, known);
    freelocale(known);
    return codeset;
  }
  const char* name =
      FirstSet({std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")});
  return name != nullptr ? CodesetOfLocaleName(name) : std::string();
}

TextChoice ChooseTexts(Language wanted, const std::string& outputCodeset,
                       bool (*canCarryJapanese)(const std::string& iconvName)) {
  TextChoice choice;
  if (wanted != Language::kJapanese) return choice;
  const std::string name = CanonicalCodeset(outputCodeset);
  // UTF-8 needs no conversion, so convertTo stays empty and the converter is not asked.
  if (name == "UTF-8") {
    choice.language = Language::kJapanese;
  } else if (!name.empty() && name != "ASCII" && canCarryJapanese(name)) {
    choice.language = Language::kJapanese;
    choice.convertTo = name;
  }
  return choice;
}

TextChoice TextChoiceFromEnvironment() {
  return ChooseTexts(LanguageFromEnvironment(), OutputCodesetFromEnvironment(),
                     IconvCarriesJapanese);
}

}  // namespace cli
