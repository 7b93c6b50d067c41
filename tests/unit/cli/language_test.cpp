// The language of the front end follows the locale for messages the way POSIX picks it: LC_ALL,
// then LC_MESSAGES, then LANG, the first one set and not empty.
#include <gtest/gtest.h>

#include "cli/texts/language.h"

namespace cli {
namespace {

// A null pointer stands for a variable that is not set, as getenv reports it, and "" for one set
// to nothing.
struct Case {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  Language expected;
};

// The first usable variable decides alone: with LC_ALL at "C" the result is English, though both
// other variables ask for Japanese. A locale that is not Japanese ends the search instead of
// passing it on.
TEST(ChooseLanguage, TakesTheFirstLocaleSetAndJapaneseOnlyForJa) {
  constexpr Language kEn = Language::kEnglish;
  constexpr Language kJa = Language::kJapanese;
  const Case cases[] = {
      {nullptr, nullptr, nullptr, kEn},
      {nullptr, nullptr, "ja_JP.UTF-8", kJa},
      {nullptr, nullptr, "ja", kJa},
      {nullptr, nullptr, "en_US.UTF-8", kEn},
      {nullptr, nullptr, "C", kEn},
      {nullptr, "ja_JP.eucJP", "en_US.UTF-8", kJa},
      {nullptr, "C", "ja_JP.UTF-8", kEn},
      {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", kEn},
      {"ja_JP.UTF-8", "C", "C", kJa},
      {"", "", "ja_JP.UTF-8", kJa},  // empty counts as not set
      {"", "en_GB.UTF-8", "ja_JP", kEn},
      {nullptr, nullptr, "jam", kJa},    // only the first two letters count
      {nullptr, nullptr, "JA_JP", kEn},  // locale names are case-sensitive
      {nullptr, nullptr, "j", kEn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLanguage(c.lcAll, c.lcMessages, c.lang), c.expected)
        << (c.lcAll ? c.lcAll : "(unset)") << " / " << (c.lcMessages ? c.lcMessages : "(unset)")
        << " / " << (c.lang ? c.lang : "(unset)");
  }
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

TEST(LocaleCodeset, IsThePartAfterThePointAndBeforeTheModifier) {
  EXPECT_EQ(CodesetOfLocaleName("ja_JP.eucJP"), "eucJP");
  EXPECT_EQ(CodesetOfLocaleName("ja_JP.UTF-8@cjknarrow"), "UTF-8");
  EXPECT_EQ(CodesetOfLocaleName("ja_JP"), "");
  EXPECT_EQ(CodesetOfLocaleName("ja_JP@x.y"), "");
  EXPECT_EQ(CodesetOfLocaleName("C"), "");
}

// Case and hyphens vary between systems, so "utf8" and "UTF-8" must meet in one name. CP932 stays
// apart from SHIFT_JIS, and ISO-8859-1 comes back as it was.
TEST(LocaleCodeset, SpellingsOfOneEncodingAreOneName) {
  const struct {
    const char* spelling;
    const char* name;
  } cases[] = {
      {"UTF-8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"eucJP", "EUC-JP"},
      {"EUC-JP", "EUC-JP"},
      {"ujis", "EUC-JP"},
      {"SJIS", "SHIFT_JIS"},
      {"Shift_JIS", "SHIFT_JIS"},
      {"cp932", "CP932"},
      {"PCK", "CP932"},
      {"ANSI_X3.4-1968", "ASCII"},
      {"ISO-8859-1", "ISO-8859-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalCodeset(c.spelling), c.name) << c.spelling;
}

// Stands in for the question whether an encoding can hold Japanese. It knows canonical names only,
// so the "eucJP" and "SJIS" rows pass only if ChooseTexts makes the name canonical before asking.
bool CarriesJapanese(const std::string& name) {
  return name == "EUC-JP" || name == "SHIFT_JIS";
}

// An empty convertTo means the texts go out as UTF-8 without conversion. CarriesJapanese answers
// false for UTF-8, so the first two rows show that ChooseTexts accepts it without that answer.
// English is never converted here, even under eucJP.
TEST(ChooseTexts, JapaneseOnlyInAnEncodingThatCarriesIt) {
  constexpr Language kEn = Language::kEnglish;
  constexpr Language kJa = Language::kJapanese;
  const struct {
    Language wanted;
    const char* codeset;
    Language language;
    const char* convertTo;
  } cases[] = {
      {kJa, "UTF-8", kJa, ""},
      {kJa, "utf8", kJa, ""},
      {kJa, "eucJP", kJa, "EUC-JP"},
      {kJa, "SJIS", kJa, "SHIFT_JIS"},
      {kJa, "ISO-8859-1", kEn, ""},
      {kJa, "ANSI_X3.4-1968", kEn, ""},
      {kJa, "", kEn, ""},  // a locale nobody knows the encoding of
      {kEn, "eucJP", kEn, ""},
      {kEn, "UTF-8", kEn, ""},
  };
  for (const auto& c : cases) {
    const TextChoice choice = ChooseTexts(c.wanted, c.codeset, CarriesJapanese);
    EXPECT_EQ(choice.language, c.language) << c.codeset;
    EXPECT_EQ(choice.convertTo, c.convertTo) << c.codeset;
  }
}

}  // namespace
}  // namespace cli
