#include "cli/yield/yield_texts.h"

#include <cstdio>

#include "cli/texts/text_table.h"

namespace cli::yield {
namespace {

struct Pair {
  const char* english;
  const char* japanese;
};

constexpr Pair kTexts[] = {
    {"suspect socket", "ソケット不良の疑い"},
    {"check the socket; retest these units on another slot",
     "ソケットを点検してください。これらのユニットは別のスロットで再試験してください"},
    {"every slot fails: check the image and the line",
     "すべてのスロットで失敗しています: イメージとラインを確認してください"},
    {"socket no longer suspect", "ソケット不良の疑いは解消しました"},
    {"a unit was written ok: not every slot fails",
     "書き込みに成功しました: 全スロット失敗は解消しました"},
};
static_assert(EveryTextInBothLanguages<YieldText>(kTexts),
              "each YieldText has its entry in both languages");

}  // namespace

const char* Say(YieldText text, Language language) {
  const Pair& pair = kTexts[static_cast<int>(text)];
  return language == Language::kJapanese ? pair.japanese : pair.english;
}

std::string UnitName(const FailedUnit& unit, Language language) {
  if (!unit.serial.empty()) return unit.serial;
  return (language == Language::kJapanese ? "ユニット " : "unit ") + std::to_string(unit.unit);
}

std::string SuspectDetail(const std::map<int, int>& codes, const std::vector<FailedUnit>& units,
                          Language language) {
  std::string text;
  for (const auto& [code, count] : codes) {
    char key[16];
    std::snprintf(key, sizeof key, "%03d", code);
    text += (text.empty() ? "" : ", ") + std::string(code != 0 ? key : "-") + ": " +
            std::to_string(count);
  }
  std::string named;
  for (const FailedUnit& unit : units)
    named += (named.empty() ? "" : ", ") + UnitName(unit, language);
  return named.empty() ? text : text + " (" + named + ")";
}

}  // namespace cli::yield
