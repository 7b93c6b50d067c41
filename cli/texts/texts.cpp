/*
 * Holds the front end's current language and turns codes, counts, paths and notes into sentences
 * in it. UseTexts is meant to come first: it sets the language and has the output streams convert
 * when the terminal's encoding is not UTF-8; afterwards each function reads that one setting when
 * called. Fixed texts come from tables checked while compiling, sentences with values from Format
 * or plain joining, and a few dialog texts from the program's string table. Notes for the log are
 * the exception: they are made in English whatever the language, and ShownNote turns them back
 * into the user's language for display.
 */
#include "cli/texts/texts.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/image_file/image_source.h"
#include "cli/texts/output_encoding.h"
#include "cli/texts/text_table.h"
#include "common/string_table.h"

namespace cli {
namespace {

// The one piece of state behind every text here. It is a plain variable without a lock, so it
// should be settled before other threads ask for texts.
Language gLanguage = Language::kEnglish;

// Copies the entry out of the local buffer, so the result stays valid after the call and callers
// may hold several entries at once.
std::string Table(int id) {
  char text[TEXT_CAPACITY];
  LoadText(id, text, TEXT_CAPACITY);
  return text;
}

// A result is limited to 511 bytes; snprintf cuts off the rest. Arguments go through C varargs, so
// strings are passed as c_str() and their types must match the conversions of the format. The
// format is often chosen at run time, so both languages must take the same arguments in the same
// order.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

struct Pair {
  const char* english;
  const char* japanese;
};

// Get uses the Text value as the index, so a row's place decides which text it is. The rows carry
// no key: the check below proves their number and that neither language is empty, but two swapped
// rows would still build. Insert a new row at the place of its enumerator.
constexpr Pair kTexts[] = {
    {"The download has finished.", "ダウンロード終了しました"},
    {"Switch the device off, wait 10 seconds or more, then switch it on again.",
     "一度電源を切り10秒以上間をとってから再度電源を投入してください"},
    {"The firmware download failed.", "ファームウェアダウンロードは失敗しました"},
    {"preparing", "準備中"},
    {"opening", "オープン中"},
    {"identifying the device", "デバイスを識別中"},
    {"reading the device information", "デバイス情報を読み取り中"},
    {"switching the device to download mode", "デバイスをダウンロードモードに切り替え中"},
    {"finished", "完了"},
    {"stopped", "停止"},
    {"interrupted", "中断"},
    {"no device", "デバイスなし"},
    {"ok", "成功"},
    {"port", "ポート"},
    {"device", "デバイス"},
    {"result", "結果"},
    {"records", "レコード"},
    {"time", "時間"},
    {"ETA", "残り"},
    {"stopping…", "停止しています…"},
};
static_assert(EveryTextInBothLanguages<Text>(kTexts), "each Text has its entry in both languages");

// The interruption's line by what the device holds (before the run, looking for the device,
// transferring, device finished); the signal's name stands between the two parts.
struct InterruptPair {
  Pair before;
  Pair after;
};
// The row numbers are used directly: InterruptedBeforeRun takes row 0 and InterruptionLine rows 1
// to 3, so reordering rows means changing those calls. The opening bracket ends the first part and
// the closing one starts the second, around the signal's name.
constexpr InterruptPair kInterruptLines[] = {
    {{"Interrupted (", "中断しました ("},
     {") before the download started: no port was opened, the device is unchanged.",
      "): ダウンロードの開始前です。ポートは開いておらず、デバイスは変わっていません。"}},
    {{"Interrupted (", "中断しました ("},
     {") while looking for the device: the port is closed; the download had not started, the "
      "device's firmware is unchanged.",
      "): デバイスを探している途中でした。ポートを閉じました。ダウンロードは始まっておらず、"
      "デバイスのファームウェアは変わっていません。"}},
    {{"The download was interrupted (", "ダウンロードを中断しました ("},
     {"): the port is closed and the device holds an incomplete firmware image; run the download "
      "again before using it.",
      "): ポートを閉じました。デバイスのファームウェアイメージは不完全です。使う前にもう一度"
      "ダウンロードしてください。"}},
    {{"Interrupted (", "中断しました ("},
     {") after the device reported the download complete: the port is closed; switch the device "
      "off, wait 10 seconds or more, then switch it on again.",
      "): デバイスはダウンロードの完了を報告しています。ポートを閉じました。"
      "一度電源を切り10秒以上間をとってから再度電源を投入してください"}},
};

// The stage must be 0 to 3, as it is not checked. Joining strings instead of using Format keeps
// these long sentences clear of its length limit. Stage 2 with SIGINT begins "The download was
// interrupted (SIGINT): the port is closed".
std::string InterruptLine(int stage, int signalNumber) {
  const InterruptPair& pair = kInterruptLines[stage];
  return std::string(Japanese() ? pair.before.japanese : pair.before.english) +
         SignalName(signalNumber) + (Japanese() ? pair.after.japanese : pair.after.english);
}

struct NoteText {
  Note note;
  Pair text;  // with %d for the number where there is one
};
// The English text does double duty: LogNote writes it into the log and ShownNote recognises it
// there again. Rewording one therefore leaves notes in older logs untranslated. A text has at most
// one %d, and its translation must have one too.
constexpr NoteText kNotes[] = {
    {Note::kRunBrokeOff, {"the run broke off", "実行が途中で止まりました"}},
    {Note::kWorkerNotStarted,
     {"the worker could not be started", "ワーカーを起動できませんでした"}},
    {Note::kWorkerSignal,
     {"the worker ended by signal %d", "ワーカーがシグナル %d で終了しました"}},
    {Note::kWorkerExit,
     {"the worker ended without a result (exit status %d)",
      "ワーカーが結果を出さずに終了しました (終了ステータス %d)"}},
    {Note::kPortBusy, {"in use by another program", "他のプログラムが使用中です"}},
    {Note::kNotAPort, {"not a serial port", "シリアルポートではありません"}},
    {Note::kSupervisorEnded, {"its supervisor ended", "監督プロセスが終了しました"}},
    {Note::kSecondSignal,
     {"ended at once by a second signal", "2 度目のシグナルですぐに終了しました"}},
    {Note::kUnitRemoved,
     {"the unit was removed during its run", "実行中にユニットが取り外されました"}},
    {Note::kRemovedAfterCompletion,
     {"the unit was removed after it reported completion",
      "ユニットは完了を報告した後に取り外されました"}},
    {Note::kPermissionDenied, {"permission denied", "アクセス権がありません"}},
    {Note::kWorkerUnresponsive,
     {"the worker did not stop and was ended", "ワーカーが停止しないため終了させました"}},
    {Note::kStationStopped, {"the station stopped", "ステーションが停止しました"}},
    {Note::kOtherStation, {"used by another station", "別のステーションが使用中です"}},
    {Note::kNothingRecords,
     {"not taking units: nothing can record them",
      "ユニットを受け付けません: 記録できる先がありません"}},
};
// Here the rows do carry their key, so a row in the wrong place stops the build as well as a
// missing one.
static_assert(EveryTextInBothLanguages<Note>(
                  kNotes, [](const NoteText& entry, std::size_t) { return entry.note; },
                  [](const NoteText& entry) { return entry.text.english; },
                  [](const NoteText& entry) { return entry.text.japanese; }),
              "each Note has its entry, in the enum's order, in both languages");

}  // namespace

bool Japanese() {
  return gLanguage == Language::kJapanese;
}

const char* Pick(const char* english, const char* japanese) {
  return Japanese() ? japanese : english;
}

// The names are the same in both languages. Any other number gives a phrase that still fits inside
// the brackets of an interruption line.
const char* SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void SetLanguage(Language language) {
  gLanguage = language;
}

// The language is set first and taken back if a needed stream cannot convert. stderr is tried
// before stdout; with keepStdout set, stdout is left alone and passes on the bytes as they are
// written. When only stdout fails, stderr has already been replaced and goes on converting, now
// with English texts.
void UseTexts(const TextChoice& choice, bool keepStdout) {
  SetLanguage(choice.language);
  if (!choice.convertTo.empty()) {
    // Without a converter the texts go back to English rather than out in the wrong bytes.
    if (!ConvertStream(&stderr, choice.convertTo) ||
        (!keepStdout && !ConvertStream(&stdout, choice.convertTo))) {
      SetLanguage(Language::kEnglish);
    }
  }
}

Language CurrentLanguage() {
  return gLanguage;
}

// There is no range check: the value must be a real enumerator, not kCount.
const char* Get(Text text) {
  const Pair& pair = kTexts[static_cast<int>(text)];
  return Japanese() ? pair.japanese : pair.english;
}

// Numbers are shown as given, so the caller counts from 1: 2 and 4 read "trying port 2 of 4". The
// activity is inserted untranslated and should come from Get or another text in the current
// language.
std::string TryingPort(int number, int count, const std::string& path, const char* doing) {
  if (Japanese()) {
    return Format("ポート %d/%d を試行中: %s (%s)", number, count, path.c_str(), doing);
  }
  return Format("trying port %d of %d: %s (%s)", number, count, path.c_str(), doing);
}

std::string DeviceFound(int number, const std::string& path) {
  if (Japanese()) return Format("ポート %d でデバイスを検出: %s", number, path.c_str());
  return Format("device found on port %d: %s", number, path.c_str());
}

std::string SendingRecords(int sent, int total) {
  if (Japanese()) return Format("レコード送信中 %d/%d", sent, total);
  return Format("sending records %d/%d", sent, total);
}

std::string WaitingForCompletion(int seconds) {
  if (Japanese()) return Format("デバイスの終了を待機中 (%d 秒)", seconds);
  return Format("waiting for the device to finish (%d s)", seconds);
}

// The four counts are printed independently; nothing here makes the last three add up to the
// first.
std::string EachCounts(int ports, int running, int ok, int failed) {
  if (Japanese())
    return Format("ポート %d: 実行中 %d、成功 %d、失敗 %d", ports, running, ok, failed);
  return Format("%d ports: %d running, %d ok, %d failed", ports, running, ok, failed);
}

const char* Reason(int code) {
  return Reason(code, CurrentLanguage());
}

// Takes the language as a parameter so that a caller can have a reason in a language other than
// the one on screen. The codes have gaps (3, 4 and 6 have no row), hence the search instead of an
// index; a code without a row gets the general answer and never a null pointer.
const char* Reason(int code, Language language) {
  const bool japanese = language == Language::kJapanese;
  struct Entry {
    int code;
    Pair text;
  };
  static constexpr Entry kReasons[] = {
      {1, {"the detection reached a step it does not have", "検出が存在しない手順に達しました"}},
      {2, {"the transfer reached a step it does not have", "転送が存在しない手順に達しました"}},
      {5,
       {"the device did not accept the download-mode command",
        "デバイスがダウンロードモードのコマンドを受け付けませんでした"}},
      {7, {"the firmware image is damaged", "ファームウェアイメージが壊れています"}},
      {8, {"the device sent no packet in time", "デバイスから時間内にパケットが届きませんでした"}},
      {9, {"the device reported an error", "デバイスがエラーを報告しました"}},
      {10, {"the device sent an unexpected packet", "デバイスが予期しないパケットを送りました"}},
      {11,
       {"the device did not report completion within 20 seconds",
        "デバイスが20秒以内に完了を報告しませんでした"}},
      {12,
       {"the line to the device failed: a write to the device did not go out whole",
        "デバイスへの回線が失敗しました: デバイスへの書き込みが完了しませんでした"}},
  };
  for (const Entry& entry : kReasons) {
    if (entry.code == code) return japanese ? entry.text.japanese : entry.text.english;
  }
  return japanese ? "不明な理由" : "unknown reason";
}

// Three digits with leading zeros: code 9 gives "Reason: 009 (the device reported an error)".
std::string ReasonLine(int code) {
  return Format(Japanese() ? "理由: %03d (%s)" : "Reason: %03d (%s)", code, Reason(code));
}

// The short form of the same facts without the label: code 12 starts with "012 the line to the
// device failed".
std::string FailureCell(int code) {
  return Format("%03d %s", code, Reason(code));
}

// Only the Japanese ending comes from the string table; the product name is taken from there in
// both languages.
std::string FailureCaption() {
  if (Japanese()) return Table(STR_PRODUCT_NAME) + Table(STR_FAILURE_SUFFIX);
  return Table(STR_PRODUCT_NAME) + ": download failed";
}

std::string NoTargetMessage() {
  if (Japanese()) return Table(STR_NO_TARGET);
  return "No download target was found on the ports given.";
}

std::string EarlyEnd(int sent, int total) {
  if (Japanese()) {
    return Format("デバイスがレコードの受信を早く終えました: %d / %d レコードを送信", sent, total);
  }
  return Format("The device ended the records early: %d of %d records were sent.", sent, total);
}

// The table's Japanese caption is itself the format and receives the product name as its only
// argument, so it may hold one %s and no other conversion.
std::string PromptCaption() {
  const std::string name = Table(STR_PRODUCT_NAME);
  if (Japanese()) return Format(Table(STR_PROMPT_CAPTION).c_str(), name.c_str());
  return name + " download";
}

// The Japanese format comes from the string table and the English one stands here; both go through
// the same call, so both must take the name first and then the two version numbers. With %d.%02d,
// parts 1 and 5 are shown as 1.05. The name is kept in a variable so that its characters outlive
// the call.
std::string Prompt() {
  const std::string name = Table(STR_PRODUCT_NAME);
  if (Japanese()) return FormatWithImageVersion(Table(STR_PROMPT).c_str(), name.c_str());
  return FormatWithImageVersion("Start the download of %s firmware version %d.%02d?", name.c_str());
}

std::string ImageLine(const std::string& description) {
  return (Japanese() ? "イメージ: " : "Image: ") + description;
}

std::string ImageDescription() {
  // The built-in image is recognised by its address, not its content: a file holding the very same
  // records still counts as a file and is shown with its origin.
  const bool builtIn = &ActiveImage() == &kEmbeddedFirmwareImage;
  const std::string version = ActiveImageVersionText();
  const int records = ActiveImage().recordCount;
  if (Japanese()) {
    const std::string where = builtIn ? "組み込みのファームウェアイメージ" : ActiveImageOrigin();
    // The origin is joined outside Format, so a long path is not cut at the buffer's size.
    return where + Format(" (版数 %s、%d レコード)", version.c_str(), records);
  }
  const std::string where = builtIn ? "the built-in firmware image" : ActiveImageOrigin();
  return where + Format(" (version %s, %d records)", version.c_str(), records);
}

// Every line ends in a newline, the last included, so the caller prints the text as it is. The
// first line is the same in both languages, which lets a script read the program's version from it
// whatever the locale.
std::string VersionReport(const std::string& programVersion, const std::string& builtInVersion,
                          int builtInRecords, const std::string& builtInSha256) {
  std::string text = "q57tm3dl-cli " + programVersion + "\n";
  if (Japanese()) {
    text += Format("組み込みのファームウェアイメージ: 版数 %s、%d レコード\n",
                   builtInVersion.c_str(), builtInRecords);
    text += "送られるレコード行の SHA-256: " + builtInSha256 + "\n";
  } else {
    text += Format("built-in firmware image: version %s, %d records\n", builtInVersion.c_str(),
                   builtInRecords);
    text += "SHA-256 of its record lines as sent: " + builtInSha256 + "\n";
  }
  return text;
}

std::string NotASerialDevice(const std::string& path, std::size_t portNumber) {
  if (Japanese()) {
    return Format("警告: %s はシリアルデバイスではありません。ポート %zu は開けません。",
                  path.c_str(), portNumber);
  }
  return Format("warning: %s is not a serial device; port %zu will not open", path.c_str(),
                portNumber);
}

std::string PortInUse(const std::string& path) {
  if (Japanese()) return "警告: " + path + " は他のプログラムが使用中です";
  return "warning: " + path + " is in use by another program";
}

// The message number matters for kUnexpectedMessage alone and is ignored otherwise. It is shown in
// hexadecimal: 1025 appears as 0x401. A value outside the enum gives an empty string.
std::string InternalErrorText(InternalError error, unsigned message) {
  switch (error) {
    case InternalError::kTwoPosts:
      return Japanese() ? "内部エラー: 実行が 1 つの手順でメッセージを 2 つ送りました"
                        : "internal error: the run posted two messages in one step";
    case InternalError::kNoNextStep:
      return Japanese() ? "内部エラー: 実行が次の手順も結果もないまま止まりました"
                        : "internal error: the run stopped without a next step or a result";
    case InternalError::kUnexpectedMessage:
      return Format(Japanese() ? "内部エラー: 予期しないメッセージ 0x%X"
                               : "internal error: unexpected message 0x%X",
                    message);
  }
  return {};
}

std::string CannotHandleSignals() {
  return Japanese() ? "SIGINT、SIGTERM、SIGHUP を処理できません"
                    : "cannot handle SIGINT, SIGTERM and SIGHUP";
}

std::string CannotOpenLog(const std::string& path, const std::string& reason) {
  if (Japanese()) return "ログ " + path + " を開けません: " + reason;
  return "cannot open the log " + path + ": " + reason;
}

std::string FifoWithoutReader() {
  return Japanese() ? "読み手のいない FIFO です。先に読み手を起動してください"
                    : "a FIFO with no reader; start its reader first";
}

// Ends with the consequence, that other stations are not kept out, because the reason alone would
// not tell the user what is lost.
std::string CannotLock(const std::string& file, const std::string& reason) {
  if (Japanese()) {
    return "ロック " + file + " を取れません: " + reason + "。他のステーションを締め出せません";
  }
  return "cannot take the lock " + file + ": " + reason + "; other stations are not kept out";
}

std::string JoinGroup(const std::string& group) {
  if (Japanese()) return "グループ " + group + " に参加してください";
  return "join the group " + group;
}

std::string LabelMissing(const std::string& name) {
  if (Japanese()) return name + " にラベルがありません";
  return "no label for " + name;
}

std::string LabelTwice(const std::string& name) {
  if (Japanese()) return name + " のラベルが 2 度あります";
  return name + " is labelled twice";
}

std::string LogReaderBehind() {
  if (Japanese()) return "ログの読み手が読み取りを止めています";
  return "the log's reader has stopped reading";
}

// For a line that is kept and tried again; LogLineNotWritten words the final loss. An empty port
// drops its phrase with the space or particle that belongs to it: with /dev/ttyUSB0 the text
// starts "the log line for /dev/ttyUSB0 could not be written", without a port "the log line could
// not be written".
std::string LogLineWaits(const std::string& path, const std::string& port,
                         const std::string& reason) {
  if (Japanese()) {
    const std::string whose = port.empty() ? "" : port + " の";
    return whose + "結果をログ " + path + " に今は書き込めませんでした: " + reason +
           "。この行はここで待ち、ログが受け付けるようになったら書き込まれます";
  }
  const std::string whose = port.empty() ? "" : " for " + port;
  return "the log line" + whose + " could not be written to " + path + " now: " + reason +
         "; it waits here and is written once the log takes lines again";
}

// Closes what LogLineWaits announced; the count is of lines that had waited, so 3 gives "(3 that
// waited are written)".
std::string LogTakesLinesAgain(const std::string& path, long late) {
  if (Japanese()) {
    return "ログ " + path + " は再び行を受け付けます (待っていた " + std::to_string(late) +
           " 行を書き込みました)";
  }
  return "the log " + path + " takes lines again (" + std::to_string(late) +
         " that waited are written)";
}

// The last part states that the log lacks this run, so it should be used only once no further
// attempt will be made.
std::string LogLineNotWritten(const std::string& path, const std::string& port,
                              const std::string& reason) {
  if (Japanese()) {
    const std::string whose = port.empty() ? "" : port + " の";
    return whose + "結果をログ " + path + " に書き込めませんでした: " + reason +
           "。この実行の記録はログにありません";
  }
  const std::string whose = port.empty() ? "" : " for " + port;
  return "the log line" + whose + " could not be written to " + path + ": " + reason +
         "; the log has no record of this run";
}

std::string ImageNotShared(const std::string& reason) {
  if (Japanese()) return "イメージをワーカーに渡せません: " + reason;
  return "cannot hand the image to the workers: " + reason;
}

std::string WaitingForFifo(const std::string& path) {
  if (Japanese()) return "FIFO " + path + " への書き込みを待っています (Ctrl-C で中止)";
  return "waiting for someone to write to the FIFO " + path + " (Ctrl-C gives up)";
}

// English whatever the language on screen, so that logs from differently set machines read alike
// and ShownNote can recognise the notes. For a text without %d the number is passed but ignored by
// printf. An unlisted note gives an empty string.
std::string LogNote(Note note, int number) {
  for (const NoteText& entry : kNotes) {
    if (entry.note == note) return Format(entry.text.english, number);
  }
  return {};
}

// Goes back from the English sentence to its row by comparing texts, as the log carries no key.
// "the worker ended by signal 9" matches that row's 27 fixed characters, the rest is read as 9,
// and the Japanese text is formatted with 9. A note that fits no row, such as free text or one
// worded differently, is returned unchanged.
std::string ShownNote(const std::string& logNote) {
  if (!Japanese()) return logNote;
  for (const NoteText& entry : kNotes) {
    // The English text up to its number, if it has one, then the number itself.
    const char* english = entry.text.english;
    const char* mark = std::strstr(english, "%d");
    const std::size_t fixed =
        mark != nullptr ? static_cast<std::size_t>(mark - english) : std::strlen(english);
    if (logNote.compare(0, fixed, english, fixed) != 0) continue;
    if (mark == nullptr) {
      // Without a number the whole note must match; one that only begins like this row is left for
      // the rows after it.
      if (logNote.size() == fixed) return entry.text.japanese;
      continue;
    }
    const int number = std::atoi(logNote.c_str() + fixed);
    // atoi stops at the first character that is no digit and reports no error, so the sentence is
    // built again and compared whole. This also checks what follows the number, like the closing
    // bracket after an exit status.
    if (Format(english, number) == logNote) return Format(entry.text.japanese, number);
  }
  return logNote;
}

// The note is the English one from the log and is translated here; translating it beforehand would
// be pointless, though harmless.
std::string NoDeviceBecause(const std::string& logNote) {
  return std::string(Get(Text::kNoDevice)) + ": " + ShownNote(logNote);
}

// Chooses the row by what the device holds: incomplete firmware gives the warning to run the
// download again, complete firmware the advice to switch off and on. kUnchanged and kNotTold share
// row 1, the one for an interruption during the search.
std::string InterruptionLine(DeviceFirmware firmware, int signalNumber) {
  switch (firmware) {
    case DeviceFirmware::kIncomplete:
      return InterruptLine(2, signalNumber);
    case DeviceFirmware::kComplete:
      return InterruptLine(3, signalNumber);
    case DeviceFirmware::kNotTold:
    case DeviceFirmware::kUnchanged:
      break;
  }
  return InterruptLine(1, signalNumber);
}

std::string InterruptedBeforeRun(int signalNumber) {
  return InterruptLine(0, signalNumber);
}

// The short form for a table cell. Unlike InterruptionLine it keeps kNotTold apart: nothing is
// known about the firmware then, so the word stands alone without a bracket.
std::string InterruptedCell(DeviceFirmware firmware) {
  const char* interrupted = Get(Text::kInterrupted);
  switch (firmware) {
    case DeviceFirmware::kUnchanged:
      return Format(Japanese() ? "%s (ファームウェア変更なし)" : "%s (firmware unchanged)",
                    interrupted);
    case DeviceFirmware::kIncomplete:
      return Format(Japanese() ? "%s (ファームウェア不完全)" : "%s (firmware incomplete)",
                    interrupted);
    case DeviceFirmware::kComplete:
      return Format(Japanese() ? "%s (完了報告の後)" : "%s (after completion)", interrupted);
    case DeviceFirmware::kNotTold:
      break;
  }
  return interrupted;
}

}  // namespace cli
