// The language of the front end follows the locale for messages the way POSIX picks it: LC_ALL,
// then LC_MESSAGES, then LANG, the first one set and not empty.
#include <gtest/gtest.h>

#include "cli/texts/language.h"

namespace cli {
namespace {

struct Case {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  Language expected;
};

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
