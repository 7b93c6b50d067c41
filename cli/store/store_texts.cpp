#include "cli/store/store_texts.h"

#include "cli/texts/texts.h"

namespace cli::store {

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

std::string LineStoreElsewhere() {
  if (Japanese()) return "--line-store は --station か --history と共に指定します";
  return "--line-store goes with --station or --history";
}

std::string StoreOptionsElsewhere() {
  if (Japanese())
    return "--unit, --since, --until, --result, --format は --history と共に指定します";
  return "--unit, --since, --until, --result and --format go with --history";
}

std::string BadConninfo(const std::string& reason) {
  if (Japanese()) return "--line-store の接続文字列を読めません: " + reason;
  return "--line-store: cannot read the connection string: " + reason;
}

std::string PasswordInConninfo() {
  if (Japanese()) {
    return "--line-store の接続文字列にパスワードを書かないでください (ps で全ユーザーに見えます)。"
           "~/.pgpass、PGPASSFILE、または systemd の EnvironmentFile の PGPASSWORD "
           "に置いてください";
  }
  return "--line-store: a password in the connection string is shown by ps to every user; put it "
         "in ~/.pgpass, PGPASSFILE, or PGPASSWORD in a systemd EnvironmentFile";
}

std::string LineSchemaNewer(int found, int known) {
  if (Japanese()) {
    return "ラインのデータベースのスキーマ (版 " + std::to_string(found) +
           ") はこのプログラムの版 " + std::to_string(known) +
           " より新しいものです。新しい q57tm3dl-cli を使ってください";
  }
  return "the line's database has schema version " + std::to_string(found) +
         ", newer than this program's " + std::to_string(known) + "; use a newer q57tm3dl-cli";
}

std::string LineStoreTrouble(const std::string& reason) {
  if (Japanese()) {
    return "ラインのデータベースに送れません (実行はローカルに記録され、送信を待ちます): " + reason;
  }
  return "the line's store cannot be written (runs are recorded here and wait): " + reason;
}

std::string LineStoreBack() {
  if (Japanese()) return "ラインのデータベースに再び送れるようになりました";
  return "the line's store takes the runs again";
}

}  // namespace cli::store
