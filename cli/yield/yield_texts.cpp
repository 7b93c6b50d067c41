/*
 * Looks up the watch's fixed texts and names failed units, in the language the caller passes.
 */
#include "cli/yield/yield_texts.h"

#include "cli/texts/text_table.h"

namespace cli::yield {
namespace {

struct Pair {
  const char* english;
  const char* japanese;
};

// Entries stand in the order of YieldText, whose value is the index; a new text goes at the same
// place in both.
constexpr Pair kTexts[] = {
    {"suspect socket", "ソケット不良の疑い"},
    {"check the socket; retest these units on another slot",
     "ソケットを点検してください。これらのユニットは別のスロットで再試験してください"},
    {"every slot fails: check the image and the line",
     "すべてのスロットで失敗しています: イメージとラインを確認してください"},
};
static_assert(EveryTextInBothLanguages<YieldText>(kTexts),
              "each YieldText has its entry in both languages");

}  // namespace

const char* Say(YieldText text, Language language) {
  // kCount is no text: it would index one past the end.
  const Pair& pair = kTexts[static_cast<int>(text)];
  return language == Language::kJapanese ? pair.japanese : pair.english;
}

std::string UnitName(const FailedUnit& unit, Language language) {
  // The station's own number serves only when the serial is empty.
  if (!unit.serial.empty()) return unit.serial;
  return (language == Language::kJapanese ? "ユニット " : "unit ") + std::to_string(unit.unit);
}

}  // namespace cli::yield
