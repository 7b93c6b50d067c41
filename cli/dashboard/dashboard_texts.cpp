/*
 * Builds the dashboard page's wording as one JSON object, in the language a browser's
 * Accept-Language header prefers. Constant tables hold each text in English and Japanese under a
 * key; PageTexts walks them and keeps one language per key, while the failure reasons come from
 * Reason. PageLanguage weighs the header's Japanese and English ranges in two separate passes and
 * compares the results. Nothing is kept between calls, so the caller carries the chosen language
 * from one function to the other.
 */
#include "cli/dashboard/dashboard_texts.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/texts/texts.h"

namespace cli::dashboard {
namespace {

// One text in both languages. The key becomes a member name in PageTexts' JSON, so it must be
// unique within its table: a later entry with the same key would silently replace the earlier one.
struct Pair {
  const char* key;
  const char* english;
  const char* japanese;
};

// The state words of data-state, as the page says them.
constexpr Pair kStates[] = {
    {"waiting", "waiting", "待機中"},
    {"identifying", "identifying", "確認中"},
    {"writing", "writing", "書き込み中"},
    {"ok", "ok", "成功"},
    {"failed", "failed", "失敗"},
    {"no-device", "no answer", "応答なし"},
    {"interrupted", "interrupted", "中断"},
    {"not-a-port", "not a serial port", "シリアルポートではありません"},
    {"empty", "no unit", "ユニットなし"},
    {"unavailable", "unavailable", "使用できません"},
    {"alias", "second name", "別名"},
};

// What the operator does next, in plain words.
constexpr Pair kActions[] = {
    {"ok", "remove the unit", "ユニットを取り外してください"},
    {"failed", "put the unit aside", "ユニットを別にしてください"},
    {"retry", "plug the unit in again; if it fails again, put it aside",
     "ユニットを挿し直してください。再び失敗したら別にしてください"},
    {"cable", "check the cable and plug the unit in again",
     "ケーブルを確認し、ユニットを挿し直してください"},
    {"image", "stop the station and call the engineer: the image is damaged",
     "ステーションを止めて技術者を呼んでください: イメージが壊れています"},
    {"engineer", "put the unit aside and call the engineer",
     "ユニットを別にして技術者を呼んでください"},
    {"no-device", "check the unit and its cable, then plug it in again",
     "ユニットとケーブルを確認し、挿し直してください"},
    {"interrupted", "plug the unit in again to write it",
     "書き込むにはユニットを挿し直してください"},
    {"empty", "put a unit in", "ユニットを挿してください"},
    {"waiting", "waiting for the unit to answer", "ユニットの応答を待っています"},
    {"not-a-port", "this entry is no serial port", "このエントリはシリアルポートではありません"},
    {"unavailable", "the slot cannot be used", "このスロットは使用できません"},
    {"alias", "another name of a slot shown elsewhere", "別のスロットの別名です"},
};

// Which action each failure code asks for: a fault of the unit goes aside, a fault of the line
// or of a moment is tried again, a fault of the image stops the station.
struct CodeAction {
  int code;
  // A key of kActions, not a text: PageTexts passes it on untranslated, so it has to match an
  // entry there.
  const char* action;
};
// PageTexts takes the codes for its reasons from this table too, so a code without a row here gets
// neither a reason nor an action.
constexpr CodeAction kCodeActions[] = {
    {1, "engineer"}, {2, "engineer"}, {5, "retry"},  {7, "image"},  {8, "cable"},
    {9, "failed"},   {10, "retry"},   {11, "retry"}, {12, "cable"},
};

constexpr Pair kWords[] = {
    {"title", "Q-57TM3 station", "Q-57TM3 ステーション"},
    {"image", "image", "イメージ"},
    {"ok", "ok", "成功"},
    {"failed", "failed", "失敗"},
    {"no_answer", "no answer", "応答なし"},
    {"interrupted", "interrupted", "中断"},
    {"units_per_hour", "units/h", "台/時"},
    {"line_waiting", "waiting for the line", "ライン送信待ち"},
    {"running_for", "running", "稼働"},
    {"host", "host", "ホスト"},
    {"left", "left", "残り"},
    {"unit", "unit", "ユニット"},
    {"last", "last", "前回"},
    {"lost", "connection to the station lost: waiting for it to return",
     "ステーションとの接続が切れました: 復帰を待っています"},
    {"stopping", "the station is stopping", "ステーションを停止しています"},
    {"stopped", "the station has stopped", "ステーションは停止しました"},
    {"connecting", "connecting to the station", "ステーションに接続しています"},
    {"pulled", "unit removed during its run", "書き込み中に取り外されました"},
    {"no_slots", "no slots yet", "スロットはまだありません"},
    {"too_many", "too many pages are watching this station",
     "このステーションを見ているページが多すぎます"},
    {"not_taking", "not taking units: nothing can record them",
     "ユニットを受け付けません: 記録できる先がありません"},
    {"store_waiting", "waiting for the store", "記録ストア待ち"},
    {"log_waiting", "waiting for the log", "ログ待ち"},
    {"record_lost", "the run could not be recorded in the store yet",
     "実行をまだ記録ストアに記録できません"},
    {"log_line_lost", "the log line could not be written yet", "ログの行をまだ書き込めません"},
};

const char* In(const Pair& pair, Language language) {
  return language == Language::kJapanese ? pair.japanese : pair.english;
}

struct Preference {
  double weight = 0;  // 0 when absent
  int place = 0;      // the first range of that weight, counted from the header's start
};

// The weight of `tag` among the header's ranges ("ja;q=0.8" -> 0.8) and where it stands.
Preference Weight(const std::string& header, const char* tag) {
  Preference best;
  std::stringstream ranges(header);
  std::string range;
  // Blank and unrelated ranges advance the place as well, so places found by separate calls on the
  // same header can be compared.
  for (int place = 0; std::getline(ranges, range, ','); ++place) {
    const std::size_t start = range.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    range = range.substr(start);
    const std::size_t semicolon = range.find(';');
    std::string name = range.substr(0, semicolon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    const std::size_t length = std::strlen(tag);
    // The tag matches alone or followed by a hyphen and a subtag, in either letter case: "ja"
    // accepts "JA-jp" but not "jav". The length is tested first, so name[length] is read only when
    // the name is longer than the tag.
    const bool matches = name.size() >= length && strncasecmp(name.c_str(), tag, length) == 0 &&
                         (name.size() == length || name[length] == '-');
    if (!matches) continue;
    // A range without a weight counts in full.
    double q = 1;
    if (semicolon != std::string::npos) {
      const std::size_t at = range.find("q=", semicolon);
      // strtod gives 0 when no number follows, so such a range counts as absent.
      if (at != std::string::npos) q = std::strtod(range.c_str() + at + 2, nullptr);
    }
    // Strictly greater, so the earliest of equal weights keeps its place, and a range with q=0
    // never replaces the absent state.
    if (q > best.weight) best = {q, place};
  }
  return best;
}

}  // namespace

Language PageLanguage(const char* acceptLanguage) {
  if (acceptLanguage == nullptr) return Language::kEnglish;
  const std::string header = acceptLanguage;
  const Preference japanese = Weight(header, "ja");
  const Preference english = Weight(header, "en");
  // Of equal weights, the one the browser lists first.
  const bool first = japanese.weight > english.weight ||
                     (japanese.weight == english.weight && japanese.place < english.place);
  // For "en-US,en;q=0.9,ja;q=0.8" English has weight 1 against 0.8 and wins; for "ja,en" both
  // weigh 1 and place 0 beats place 1, so Japanese wins. The test against 0 keeps a header that
  // names neither language on English.
  return japanese.weight > 0 && first ? Language::kJapanese : Language::kEnglish;
}

nlohmann::json PageTexts(Language language) {
  nlohmann::json texts;
  texts["lang"] = language == Language::kJapanese ? "ja" : "en";
  for (const Pair& pair : kStates) texts["states"][pair.key] = In(pair, language);
  // The states "identifying" and "writing" have no entry among the actions, so a lookup by state
  // must allow for a missing one.
  for (const Pair& pair : kActions) texts["actions"][pair.key] = In(pair, language);
  for (const CodeAction& entry : kCodeActions) {
    char code[8];
    // Three digits with leading zeros, so code 9 becomes "009"; reasons and code_actions share
    // this key.
    std::snprintf(code, sizeof code, "%03d", entry.code);
    texts["reasons"][code] = Reason(entry.code, language);
    texts["code_actions"][code] = entry.action;
  }
  // The text for a failure without a known code; it has no counterpart in code_actions.
  texts["reasons"]["unknown"] = Reason(-1, language);
  for (const Pair& pair : kWords) texts["words"][pair.key] = In(pair, language);
  return texts;
}

}  // namespace cli::dashboard
