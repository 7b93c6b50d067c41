/*
 * Turns the station's states, results and notices into words for its user, in English or Japanese.
 * Fixed texts come from one table through Say, while sentences with values in them are filled by a
 * shared printf-style helper. Each call that has two wordings asks Japanese() anew, so no language
 * is stored here.
 */
#include "cli/station/station_texts.h"

#include <cstdio>

#include "cli/texts/text_table.h"
#include "cli/texts/texts.h"

namespace cli::station {
namespace {

struct Pair {
  const char* english;
  const char* japanese;
};

// Rows stand in StationText's order, because Say uses the enumerator's value as the index:
// kRemoveUnit is 4 and finds "remove the unit". A row inserted elsewhere than its enumerator
// shifts the texts after it.
constexpr Pair kTexts[] = {
    {"no unit", "ユニットなし"},
    {"not a serial port: never opened", "シリアルポートではありません (開きません)"},
    {"waiting for a unit", "ユニット待ち"},
    {"plugged in, waiting for its answer", "接続済み、応答待ち"},
    {"remove the unit", "ユニットを取り外してください"},
    {"unit removed, ending its run", "ユニット取り外し済み、実行を終了中"},
    {"stopping", "停止中"},
    {"ok", "成功"},
    {"failed", "失敗"},
    {"no answer", "応答なし"},
    {"interrupted", "中断"},
    {"units/h", "台/時"},
    {"new slot", "新しいスロット"},
    {"unit plugged in", "ユニット接続"},
    {"plugged in, but not a serial port: it is not opened",
     "接続されましたがシリアルポートではありません (開きません)"},
    {"unit removed", "ユニット取り外し"},
    {"unit removed during its run: the line failed",
     "書き込み中にユニットが取り外されました (回線障害)"},
    {"the folder was removed: the station stops",
     "監視フォルダが削除されました。ステーションを停止します"},
    {"slots", "スロット"},
    {"writing", "書き込み中"},
    {"waiting for the line", "ライン送信待ち"},
    {"set aside by the line", "ラインが受け付けず保留"},
    {"waiting for the store", "記録ストア待ち"},
    {"waiting for the log", "ログ待ち"},
    {"not taking units: nothing can record them",
     "ユニットを受け付けません: 記録できる先がありません"},
    {"taking units again: the runs can be recorded",
     "実行を記録できるため、再びユニットを受け付けます"},
};
static_assert(EveryTextInBothLanguages<StationText>(kTexts),
              "each StationText has its entry in both languages");

// The arguments go through C varargs, so strings must be passed as c_str(), not as std::string.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  // Holds 511 bytes and the terminator; snprintf cuts what is longer.
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

// The pointer is to a string literal, so it stays valid and is not freed. kCount has no row and
// must not be passed.
const char* Say(StationText text) {
  const Pair& pair = kTexts[static_cast<int>(text)];
  return Japanese() ? pair.japanese : pair.english;
}

std::string UnitArrived(const std::string& ident, const std::string& info) {
  return Format(Japanese() ? "ユニット検出: %s, %s" : "unit arrived: %s, %s", ident.c_str(),
                info.c_str());
}

std::string UnitStarted(int unit) {
  return Format(Japanese() ? "ユニット %d 書き込み開始" : "unit %d started", unit);
}

std::string UnitEnded(int unit, const std::string& result, double seconds) {
  return Format(Japanese() ? "ユニット %d: %s (%.1f 秒); %s" : "unit %d: %s (%.1f s); %s", unit,
                result.c_str(), seconds, Say(StationText::kRemoveUnit));
}

std::string WatchingFolder(const std::string& folder) {
  return Format(Japanese() ? "%s を監視中" : "watching %s", folder.c_str());
}

// Only English has a plural: 1 gives "1 fixed port", 0 gives "0 fixed ports".
std::string FixedPorts(int count) {
  if (Japanese()) return Format("固定ポート %d 個", count);
  return Format(count == 1 ? "%d fixed port" : "%d fixed ports", count);
}

// A nonzero signal number wins over the reason.
std::string StopReason(const std::string& reason, int signalNumber) {
  if (signalNumber != 0) return SignalName(signalNumber);
  if (reason == "folder-removed") {
    return Japanese() ? "監視フォルダの削除" : "the watched folder was removed";
  }
  return reason;
}

// With 0 for the signal, a text StopReason already made passes unchanged, while a raw
// "folder-removed" is still put into words.
std::string StoppedAfter(const std::string& why, const std::string& duration) {
  return Format(Japanese() ? "ステーション停止 (%s) 稼働 %s" : "station stopped (%s) after %s",
                StopReason(why, 0).c_str(), duration.c_str());
}

}  // namespace cli::station
