/*
 * Builds the messages an operator reads about the local store, the line's store and the options
 * that go with them, each in Japanese or English as Japanese() answers at that call. The functions
 * only join strings: they check nothing and print nothing, so the caller has already found the
 * condition and passes in the path, count or reason, which goes into the text as given. Both
 * languages of a message have to state the same facts, so a change to one branch belongs in the
 * other too.
 */
#include "cli/store/store_texts.h"

#include "cli/texts/texts.h"

namespace cli::store {

// The reason comes last, with nothing after it, so a whole sentence from the library or another
// function here can be passed. With "/a/runs.db" and "disk I/O error" it gives "cannot open the
// store /a/runs.db: disk I/O error".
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

// Does not compare the two versions: the caller passes the file's version as found and its own as
// known. With 5 and 3 the text reads "has schema version 5, newer than this program's 3"; swapped,
// it would tell the operator the opposite.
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

// A kind that is neither kFifo nor kFolder is called a device, in both languages. A further
// StoreFileKind would need its own branch in both choices, or it would be reported as a device.
std::string StoreNotAFile(const std::string& path, StoreFileKind kind) {
  if (Japanese()) {
    const char* what = kind == StoreFileKind::kFifo     ? "FIFO"
                       : kind == StoreFileKind::kFolder ? "フォルダー"
                                                        : "デバイス";
    return path + " は" + what + "なので記録ストアに使えません。通常のファイルを指定してください";
  }
  const char* what = kind == StoreFileKind::kFifo     ? "a FIFO"
                     : kind == StoreFileKind::kFolder ? "a folder"
                                                      : "a device";
  return "cannot use " + path + " as the store: it is " + what + ", not a file";
}

std::string StoreReadOnly(const std::string& path, const std::string& reason) {
  // An empty reason drops the brackets as well, so the sentence never shows an empty "()".
  const std::string why = reason.empty() ? "" : " (" + reason + ")";
  if (Japanese()) {
    return "記録ストア " + path + " は読み取りしかできません" + why +
           "。このユーザーが書き込めるようにしてください (所有者とモード)";
  }
  return "the store " + path + " can only be read" + why +
         "; no run could be recorded: let this user write it (its owner and mode)";
}

std::string StoreIsTheLog(const std::string& path) {
  if (Japanese()) {
    return path + " は結果ログなので記録ストアに使えません。別のファイルを指定してください";
  }
  return "cannot use " + path + " as the store: it is the result log; give each a file of its own";
}

// The findings stand in brackets in the middle of the sentence, so they read best as a short text
// without a closing full stop.
std::string StoreDamaged(const std::string& path, const std::string& findings) {
  if (Japanese()) {
    return "記録ストア " + path + " は壊れています (" + findings +
           ")。sqlite3 の .recover で取り出してください";
  }
  return "the store " + path + " is damaged (" + findings +
         "); what it holds can be saved with sqlite3's .recover";
}

// For a run that is still held and will be tried again; RunNotRecorded is the text for one that is
// given up. An empty slot leaves the owner out: "P1" gives "the run of P1 could not be recorded",
// an empty one "the run could not be recorded".
std::string RunWaitsForStore(const std::string& path, const std::string& slot,
                             const std::string& reason) {
  if (Japanese()) {
    const std::string whose = slot.empty() ? "" : slot + " の";
    return whose + "実行を記録ストア " + path + " に今は記録できません: " + reason +
           "。この実行はここで待ち、ストアが受け付けるようになったら記録されます";
  }
  const std::string whose = slot.empty() ? "" : " of " + slot;
  return "the run" + whose + " could not be recorded in the store " + path + " now: " + reason +
         "; it waits here and is recorded once the store takes runs again";
}

// The counterpart of RunWaitsForStore, for when writes succeed again. It says the waiting runs are
// recorded, so it holds only once they have been written, with late as their number.
std::string StoreTakesRunsAgain(const std::string& path, long late) {
  if (Japanese()) {
    return "記録ストア " + path + " は再び実行を受け付けます (待っていた " + std::to_string(late) +
           " 件を記録しました)";
  }
  return "the store " + path + " takes runs again (" + std::to_string(late) +
         " that waited are recorded)";
}

// A clause rather than a full message: its "it" is the store, so in English it reads properly only
// as the reason inside a text that names the store, such as RunNotRecorded.
std::string StoreHoldsTooMany(long most) {
  if (Japanese()) return "記録ストアを待つ実行がすでに " + std::to_string(most) + " 件あります";
  return std::to_string(most) + " runs wait for it already";
}

// With inLog false the text ends in a colon and announces the run's line, so the caller has to
// print that line directly after it; otherwise the operator is pointed to nothing. With inLog true
// the sentence is complete.
std::string RunNotRecorded(const std::string& path, const std::string& slot,
                           const std::string& reason, bool inLog) {
  if (Japanese()) {
    const std::string whose = slot.empty() ? "" : slot + " の";
    return whose + "実行を記録ストア " + path + " に記録できませんでした: " + reason +
           (inLog ? "。この実行はログにだけ残ります"
                  : "。ログにもないため、その行をここに示します:");
  }
  const std::string whose = slot.empty() ? "" : " of " + slot;
  return "the run" + whose + " could not be recorded in the store " + path + ": " + reason +
         (inLog ? "; only the log has it" : "; the log lacks it too, so here is its line:");
}

// The count is of the runs newly taken from the log, not of all the runs the log holds.
std::string LogRunsRecorded(const std::string& log, long runs) {
  if (Japanese()) {
    return "ログ " + log + " にあって記録ストアになかった実行 " + std::to_string(runs) +
           " 件を記録しました";
  }
  return "recorded " + std::to_string(runs) + " runs of the log " + log + " that the store lacked";
}

std::string RunsWithoutEnd(long runs) {
  if (Japanese()) {
    return "終了が記録されなかった実行 " + std::to_string(runs) + " 件は中断として記録されています";
  }
  // The words in brackets are those of kNoEndNote in run_store.h, written out again here, so an
  // operator can match this message to the note on the rows. A change to the note needs the same
  // change here.
  return std::to_string(runs) +
         " runs whose end was never recorded are kept as interrupted (no end was recorded)";
}

// Describes what RunStore::FollowPath does: a new file at the same path takes the new runs, while
// the old one stays open until its outbox is empty.
std::string StoreMoved(const std::string& path) {
  if (Japanese()) {
    return "記録ストア " + path +
           " が移動または削除されました。以後の実行は同じ場所の新しいストアに記録します"
           " (古いストアの送信待ちはラインに送ります)";
  }
  return "the store " + path +
         " was moved away or removed: new runs go to a new store at that path (the runs the old "
         "one holds for the line are still sent)";
}

std::string UploaderEnded(const std::string& how) {
  if (Japanese()) {
    return "ラインへの送信プロセスが終了しました (" + how + ")。再び起動します";
  }
  return "the uploader to the line's store ended (" + how + "); it is started again";
}

// Names the table set_aside for the operator to look in, so the text has to follow if the table is
// renamed.
std::string RunSetAside(const std::string& path, const std::string& runId,
                        const std::string& reason) {
  if (Japanese()) {
    return "ラインのデータベースが実行 " + runId + " を内容のために受け付けません: " + reason +
           "。記録ストア " + path + " の set_aside に保留し、後の実行を送り続けます";
  }
  return "the line's store refused the run " + runId + " for its content: " + reason +
         "; it is set aside in the store " + path +
         " (table set_aside), and the runs behind it "
         "go on";
}

// The option is the name as typed, such as "--since", and the text is quoted back unchanged. The
// forms listed have to agree with what the time parser accepts. The rule for a date alone names
// --until itself, so it appears whichever option was wrong.
std::string BadTime(const std::string& option, const std::string& text) {
  if (Japanese()) {
    return option + " の時刻 '" + text +
           "' を読めません。now、2026-12-17、2026-12-17T08:00、2026-12-17T08:00:30(.123)、"
           "またはそれに時差を付けたもの (2026-12-17T08:00+09:00、...Z) を指定してください。"
           "時差がなければローカル時刻、--until の日付だけはその日の終わりです";
  }
  return option + ": cannot read the time '" + text +
         "'; give now, 2026-12-17, 2026-12-17T08:00, 2026-12-17T08:00:30(.123), or one of them "
         "with an offset (2026-12-17T08:00+09:00, ...Z); without one it is local time, and a "
         "date alone as --until is the end of that day";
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

std::string StoreOptionsElsewhere(const std::vector<std::string>& options) {
  std::string listed;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const bool last = i + 1 == options.size();
    // The first name gets no separator, and this is tested first so that a single option gets no
    // "and". Three names give "a, b and c" in English and "a, b, c" in Japanese. The list needs at
    // least one name, or the sentence has no subject.
    listed += (i == 0 ? "" : last && !Japanese() ? " and " : ", ") + options[i];
  }
  if (Japanese()) return listed + " は --history と共に指定します";
  return listed + " go with --history";
}

std::string BadConninfo(const std::string& reason) {
  if (Japanese()) return "--line-store の接続文字列を読めません: " + reason;
  return "--line-store: cannot read the connection string: " + reason;
}

// Takes no argument, so the connection string, and the password in it, cannot be repeated in the
// message.
std::string PasswordInConninfo() {
  if (Japanese()) {
    return "--line-store の接続文字列にパスワードを書かないでください (ps で全ユーザーに見えます)。"
           "~/.pgpass、PGPASSFILE、または systemd の EnvironmentFile の PGPASSWORD "
           "に置いてください";
  }
  return "--line-store: a password in the connection string is shown by ps to every user; put it "
         "in ~/.pgpass, PGPASSFILE, or PGPASSWORD in a systemd EnvironmentFile";
}

// Like StoreSchemaNewer, but for the line's database, which it names only as such, with no
// connection details.
std::string LineSchemaNewer(int found, int known) {
  if (Japanese()) {
    return "ラインのデータベースのスキーマ (版 " + std::to_string(found) +
           ") はこのプログラムの版 " + std::to_string(known) +
           " より新しいものです。新しい q57tm3dl-cli を使ってください";
  }
  return "the line's database has schema version " + std::to_string(found) +
         ", newer than this program's " + std::to_string(known) + "; use a newer q57tm3dl-cli";
}

// Tells the operator that runs are kept here and wait, so it suits a failure to send, not a
// failure of the local store. LineStoreBack is its counterpart once sending works again.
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
