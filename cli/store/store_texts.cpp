#include "cli/store/store_texts.h"

#include "cli/texts/texts.h"

namespace cli::store {
namespace {

bool Japanese() {
  return CurrentLanguage() == Language::kJapanese;
}

}  // namespace

std::string CannotOpenStore(const std::string& path, const std::string& reason) {
  if (Japanese()) return "記録ストア " + path + " を開けません: " + reason;
  return "cannot open the store " + path + ": " + reason;
}

std::string StoreNotSqlite(const std::string& path) {
  if (Japanese()) return path + " は SQLite のファイルではないため、記録ストアに使えません";
  return "cannot use " + path + " as the store: it is not a SQLite file";
}

std::string StoreLocked(const std::string& path) {
  if (Japanese()) {
    return "記録ストア " + path +
           " は別のプログラムがロックしています。そのプログラムを終了してください";
  }
  return "the store " + path + " is locked by another program; end that program first";
}

std::string StoreSchemaNewer(const std::string& path, int found, int known) {
  if (Japanese()) {
    return "記録ストア " + path + " のスキーマ (版 " + std::to_string(found) +
           ") はこのプログラムの版 " + std::to_string(known) +
           " より新しいものです。新しい q57tm3dl-cli を使ってください";
  }
  return "the store " + path + " has schema version " + std::to_string(found) +
         ", newer than this program's " + std::to_string(known) + "; use a newer q57tm3dl-cli";
}

std::string StoreMissing(const std::string& path) {
  if (Japanese()) return "記録ストア " + path + " がありません";
  return "there is no store " + path;
}

std::string RunNotRecorded(const std::string& path, const std::string& slot,
                           const std::string& reason) {
  if (Japanese()) {
    const std::string whose = slot.empty() ? "" : slot + " の";
    return whose + "実行を記録ストア " + path + " に記録できませんでした: " + reason +
           "。この実行はログにだけ残ります";
  }
  const std::string whose = slot.empty() ? "" : " of " + slot;
  return "the run" + whose + " could not be recorded in the store " + path + ": " + reason +
         "; only the log has it";
}

std::string BadTime(const std::string& option, const std::string& text) {
  if (Japanese()) {
    return option + " の時刻 '" + text +
           "' を読めません (例: 2026-12-17T08:00 や 2026-12-17T08:00+09:00)";
  }
  return option + ": cannot read the time '" + text +
         "' (for example 2026-12-17T08:00 or 2026-12-17T08:00+09:00)";
}

std::string BadResult(const std::string& text) {
  if (Japanese()) {
    return "--result '" + text +
           "' は ok, failed, no-device, interrupted か 3 桁の失敗コードで指定します";
  }
  return "--result '" + text +
         "': give ok, failed, no-device, interrupted or a three-digit failure code";
}

std::string BadFormat(const std::string& text) {
  if (Japanese()) return "--format '" + text + "' は table, csv, json のいずれかです";
  return "--format '" + text + "': give table, csv or json";
}

std::string HistoryAlone() {
  if (Japanese()) return "--history はポートも --each も --station も取りません";
  return "--history takes no ports, nor --each or --station";
}

std::string StoreOptionsElsewhere() {
  if (Japanese())
    return "--unit, --since, --until, --result, --format は --history と共に指定します";
  return "--unit, --since, --until, --result and --format go with --history";
}

}  // namespace cli::store
