/*
 * Supplies the wording of the command line's help and of its argument errors in English and
 * Japanese. The help rows sit in one constant table that is checked while compiling and searched
 * by option; the other texts are written inside the functions that return them. The language is
 * read from the shared setting at each call, so it has to be set before the first text is asked
 * for, and a text already fetched does not change with it. Functions returning a plain pointer
 * hand out string literals that the caller must not free; the others build a new string. Nothing
 * is printed here.
 */
#include "cli/texts/option_texts.h"

#include "cli/texts/text_table.h"
#include "cli/texts/texts.h"

namespace cli {
namespace {

// The option is stored beside its texts although it equals the row's index: the compile-time check
// compares the two, and OptionHelpText searches by it.
struct HelpPair {
  OptionHelp option;
  const char* english;
  const char* japanese;
};

constexpr HelpPair kOptionHelp[] = {
    {OptionHelp::kEach, "every port is a device of its own; all are written in\nparallel",
     "各ポートを別々のデバイスとし、すべてを並行して書き込む"},
    {OptionHelp::kStation,
     "write every unit as it arrives, until stopped; the\nports are one FOLDER (e.g. "
     "/dev/serial/by-path),\neach entry a socket, or fixed PORTs probed for units",
     "ユニットが来るたびに書き込む (停止するまで)。ポートは\nフォルダ 1 つ (例: "
     "/dev/serial/by-path、"
     "\n各エントリがソケット) か、ユニットを探る固定のポート"},
    {OptionHelp::kJson, "with --station: every event as a JSON line on stdout",
     "--station で、各イベントを JSON 1 行として標準出力へ"},
    {OptionHelp::kLog, "append one JSON line per device run to FILE",
     "デバイスの実行ごとに JSON を 1 行 FILE に追記する"},
    {OptionHelp::kLabels,
     "with --station: the slots' labels, one line per slot:\nits entry or port, then the label",
     "--station で、スロットのラベル。1 行に 1 スロット:\nエントリかポート、続けてラベル"},
    {OptionHelp::kHttp,
     "with --station: serve a live page of every slot on\nADDR:PORT (ADDR 127.0.0.1 unless given;\n"
     "0.0.0.0 serves the whole network;\nPORT 0: any free port)",
     "--station で、全スロットのライブページを ADDR:PORT で\n提供する (ADDR の既定は 127.0.0.1。\n"
     "0.0.0.0 はネットワーク全体に提供。\nPORT 0: 空きポート)"},
    {OptionHelp::kHttpHost,
     "with --http: a name the page answers to besides its\naddress and localhost (the station's "
     "name on the\nline's network); again for more names",
     "--http で、アドレスと localhost のほかにページが応じる\n名前 (ラインのネットワーク上の"
     "ステーション名)。\n複数の名前には繰り返し指定する"},
    {OptionHelp::kSuspectAfter,
     "with --station: call a slot suspect when its last N\nunits failed while other slots wrote "
     "units ok\n(default 3; 0: never)",
     "--station で、直近 N 台が失敗し、その間に他のスロットで\n書き込みが成功したスロットを"
     "ソケット不良の疑いとする\n(既定 3。0: しない)"},
    {OptionHelp::kImage,
     "write the S-record file FILE instead of the built-in\nimage; it is read once and checked "
     "whole before any\nport is opened (at most 64 MiB; a pipe will do)",
     "組み込みのイメージの代わりに S レコードファイル FILE を\n書き込む。ポートを開く前に一度だけ"
     "読み、全体を検査する\n(最大 64 MiB。パイプや FIFO も可)"},
    {OptionHelp::kImageVersion, "the --image file's version, e.g. 1.10 (else: unknown)",
     "--image のファイルの版数。例: 1.10 (なければ unknown)"},
    {OptionHelp::kAsk, "show the download prompt; start only on an answer of y",
     "ダウンロードの確認を表示し、y と答えたときだけ始める"},
    {OptionHelp::kHelp, "show this help and exit", "このヘルプを表示して終了する"},
    {OptionHelp::kVersion, "show the program's version and the built-in image's,\nthen exit",
     "プログラムと組み込みのイメージの版数を表示して終了する"},
    {OptionHelp::kStore,
     "record every run in the SQLite FILE (with --station by\ndefault "
     "$XDG_STATE_HOME/q57tm3dl/runs.sqlite)",
     "各実行を SQLite のファイル FILE に記録する\n(--station では既定で\n"
     "$XDG_STATE_HOME/q57tm3dl/runs.sqlite)"},
    {OptionHelp::kStationName, "the station's name in the store (default: host name)",
     "記録ストアでのステーション名 (既定: ホスト名)"},
    {OptionHelp::kLineStore,
     "with --station: copy every run to the line's PostgreSQL\n(a libpq connection string or URI; "
     "no password in it);\nwith --history: read the runs from there",
     "--station で、各実行をラインの PostgreSQL に送る\n(libpq の接続文字列か URI。"
     "パスワードは含めない)。\nまた --history で、そこから実行を読む"},
    {OptionHelp::kHistory, "show the runs a store holds (filtered by --unit etc.)",
     "記録ストアの実行を表示する (--unit などで絞り込む)"},
    {OptionHelp::kUnit, "with --history: runs whose unit line holds TEXT",
     "--history で、ユニットの情報行に TEXT を含む実行"},
    {OptionHelp::kSince,
     "with --history: runs started at T or later (local time\nunless T has a zone)",
     "--history で、T 以降に始まった実行\n(T にゾーンがなければ現地時刻)"},
    {OptionHelp::kUntil, "with --history: runs started at T or earlier",
     "--history で、T 以前に始まった実行"},
    {OptionHelp::kResult,
     "with --history: runs with result R (ok, failed,\nno-device, interrupted, or a code such as "
     "009)",
     "--history で、結果が R の実行 (ok, failed, no-device,\ninterrupted、または 009 "
     "などのコード)"},
    {OptionHelp::kFormat, "with --history: table (default), csv or json",
     "--history で、table (既定)、csv、json のいずれか"},
    {OptionHelp::kSummary,
     "with --history: each slot's units ok and failed by\ncode, and its yield (--since, --until)",
     "--history で、スロットごとの成功数、失敗コード別の\n失敗数と歩留まり (--since, --until)"},
    {OptionHelp::kEndOfOptions, "end of options (for a port path that starts with '-')",
     "オプションの終わり ('-' で始まるポートのパスのため)"},
};
// A missing row fails on the count against kCount, and a misplaced one on its key: with the first
// two rows swapped, index 0 would hold kStation where kEach is expected. Line lengths and the
// sense of a translation are not checked.
static_assert(EveryTextInBothLanguages<OptionHelp>(
                  kOptionHelp, [](const HelpPair& pair, std::size_t) { return pair.option; },
                  [](const HelpPair& pair) { return pair.english; },
                  [](const HelpPair& pair) { return pair.japanese; }),
              "each option has its help, in the enum's order, in both languages");

// For display only: nothing inside the text is escaped, so the result must not be handed to a
// shell. The quotes make an empty value visible as '' and show spaces at either end.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

}  // namespace

// The fallback is reached only by kCount or a value outside the enum, since the check above
// guarantees a row for every real option; even then the caller gets an empty string and not a null
// pointer.
const char* OptionHelpText(OptionHelp option) {
  for (const HelpPair& pair : kOptionHelp) {
    if (pair.option == option) return Pick(pair.english, pair.japanese);
  }
  return "";
}

const char* UsageHeading() {
  return Pick("Usage", "使い方");
}

const char* OptionsHeading() {
  return Pick("Options", "オプション");
}

// Brackets mark a part that may be left out, and the dots one that may be repeated.
const char* OptionPlaceholder() {
  return Pick("[OPTION]...", "[オプション]...");
}

const char* PortPlaceholder() {
  return Pick("PORT...", "ポート...");
}

// The words match those in the help row of kStation (FOLDER and PORT, フォルダ and ポート), so a reader
// can connect the usage line with its explanation; rename them together.
const char* StationPlaceholder() {
  return Pick("FOLDER | PORT...", "フォルダ | ポート...");
}

// "That image" refers back to the line the caller prints before this one. Lines are wrapped by
// hand for each language, and the last one ends in a newline too, so the caller adds none.
const char* HelpDescription() {
  return Pick(
      "Writes that image into a QVARD Q-57TM3 on a serial port. Without --each the\n"
      "device is looked for on the ports given, in that order, as the Windows tool\n"
      "looks on COM1 to COM4 (four at a time): device paths such as /dev/ttyUSB0 or a\n"
      "pseudo-terminal. No other port is ever opened.\n",
      "このイメージをシリアルポートにつないだ QVARD Q-57TM3 に書き込みます。--each が\n"
      "なければ、指定したポートを指定した順にデバイスを探します (Windows ツールが COM1\n"
      "から COM4 を探すのと同じく 4 つずつ)。ポートは /dev/ttyUSB0 などのデバイスの\n"
      "パスか疑似端末です。それ以外のポートを開くことはありません。\n");
}

// The language rule is a retelling of ChooseLanguage and ChooseTexts, and the exit statuses of
// what the program returns; nothing ties them together, so a change there needs both texts edited.
// For signals the sum gives 129 for SIGHUP, 130 for SIGINT and 143 for SIGTERM.
const char* HelpFooter() {
  return Pick(
      "The download starts without a prompt unless --ask is given. Texts are English,\n"
      "or Japanese when LC_ALL, LC_MESSAGES or LANG (the first one set) starts with ja\n"
      "and the encoding of the locale for characters (LC_CTYPE) can carry it: UTF-8,\n"
      "EUC-JP or Shift_JIS.\n"
      "\n"
      "Exit status: 0 when every device was written, 1 after any failure (a failure\n"
      "code is shown as three digits, as the Windows tool's failure dialog shows it),\n"
      "2 for bad arguments, a bad --image file (shown as file:line: reason) or a log\n"
      "that cannot be opened, 3 when every device was written but a line of the log\n"
      "could not be, 128 + the signal number after SIGINT, SIGTERM or SIGHUP.\n",
      "--ask がなければ確認なしでダウンロードを始めます。表示は英語です。LC_ALL、\n"
      "LC_MESSAGES、LANG のうち最初に設定されているものが ja で始まり、文字の\n"
      "ロケール (LC_CTYPE) の文字コードが日本語を表せる (UTF-8、EUC-JP、Shift_JIS)\n"
      "ときは日本語になります。\n"
      "\n"
      "終了ステータス: 0 すべてのデバイスに書き込んだ。1 失敗があった (失敗コードは\n"
      "Windows ツールの失敗ダイアログと同じく 3 桁で表示)。2 引数の誤り、--image の\n"
      "ファイルの誤り (ファイル:行: 理由 の形で表示)、またはログを開けない。3 すべての\n"
      "デバイスに書き込んだが、ログに書けなかった行がある。128 + シグナル番号 SIGINT、\n"
      "SIGTERM、SIGHUP で中断した。\n");
}

// Option "--suspect-after" with value "x" reads: --suspect-after 'x' cannot be used: and then the
// reason. The reason is appended as it comes, so the caller must give it in the current language.
std::string CannotBeUsed(const std::string& option, const std::string& value,
                         const std::string& why) {
  return option + " " + Quoted(value) + Pick(" cannot be used: ", " は使えません: ") + why;
}

std::string NoPortGiven() {
  return Pick("no port given: name one or more serial ports",
              "ポートが指定されていません: シリアルポートを 1 つ以上指定してください");
}

// The port stands inside the sentence and the word order differs, so each language has a whole
// sentence of its own instead of a picked fragment.
std::string PortGivenTwice(const std::string& port) {
  if (Japanese()) {
    return "ポート " + port + " が 2 回指定されています: --each では各ポートが 1 台のデバイスです";
  }
  return "port " + port + " is given twice: with --each each port is a device";
}

std::string EmptyPortPath() {
  return Pick("a port path is empty", "ポートのパスが空です");
}

// The option comes first in both languages, so one picked ending is enough; UnknownOption does the
// reverse with a picked beginning.
std::string NeedsValue(const std::string& option) {
  return Quoted(option) + Pick(" needs a value", " には値が必要です");
}

std::string LogNeedsFileName() {
  return Pick("--log needs a file name", "--log にはファイル名が必要です");
}

// Differs from NeedsValue, where no '=' was given. The hint about a variable fits a shell line
// such as --log=$FILE with FILE unset, which reaches the program as "--log=".
std::string EmptyValue(const std::string& argument) {
  if (Japanese()) {
    return Quoted(argument) +
           " の値が空です (変数が空ではありませんか): '=' の後に値を指定してください";
  }
  return Quoted(argument) + " has an empty value (an empty variable?): give the value after '='";
}

std::string GivenMoreThanOnce(const std::string& option) {
  return Quoted(option) + Pick(" is given more than once", " が2回以上指定されています");
}

std::string TakesNoValue(const std::string& option) {
  return Quoted(option) + Pick(" takes no value", " は値をとりません");
}

std::string UnknownOption(const std::string& argument) {
  return Pick("unknown option ", "不明なオプション ") + Quoted(argument);
}

// Only words the refusal; the caller has already judged the text. Quoting keeps an empty version
// readable as ''.
std::string BadImageVersion(const std::string& text) {
  if (Japanese()) {
    return "--image-version " + Quoted(text) +
           " が正しくありません: X.YY の形 (例: 1.10) で指定してください";
  }
  return "bad --image-version " + Quoted(text) + ": give it as X.YY, e.g. 1.10";
}

std::string ImageVersionWithoutImage() {
  return Pick(
      "--image-version goes with --image (the built-in image has one)",
      "--image-version は --image と一緒に指定します (組み込みのイメージには版数があります)");
}

// Names --image-version because the two options are easily confused, for instance by someone who
// typed --version=1.10 to describe an image file.
std::string VersionStandsAlone() {
  return Pick(
      "--version takes no value and stands alone; the version of an --image file is given with "
      "--image-version X.YY",
      "--version は値をとらず単独で指定します。--image のファイルの版数は --image-version X.YY "
      "で指定します");
}

// Meant for someone who typed --worker by hand: the option has no row in kOptionHelp, so the help
// does not mention it.
std::string WorkerArguments() {
  return Pick("--worker is this program's own: its parent gives it its run, alone",
              "--worker はこのプログラム自身のもので、親が実行の内容だけを渡します");
}

std::string JsonWithoutStation() {
  return Pick("--json goes with --station", "--json は --station と共に指定します");
}

std::string LabelsWithoutStation() {
  return Pick("--labels goes with --station", "--labels は --station と共に指定します");
}

std::string HttpWithoutStation() {
  return Pick("--http goes with --station", "--http は --station と共に指定します");
}

std::string HttpHostWithoutHttp() {
  return Pick("--http-host goes with --http", "--http-host は --http と共に指定します");
}

// One message serves both conflicts, so the caller need not say which of the two options was
// found.
std::string StationAlone() {
  return Pick("--station takes neither --each nor --ask",
              "--station は --each とも --ask とも併用できません");
}

// The detail is expected in the current language already, as the other functions here return it;
// no newline is added.
std::string BadArguments(const std::string& detail) {
  return Pick("bad arguments: ", "引数が正しくありません: ") + detail;
}

// The program name is put in unchanged, so it should be what the user can type again. Unlike the
// error texts this is a full sentence with its own full stop.
std::string TryHelp(const std::string& program) {
  if (Japanese()) return "使い方は '" + program + " --help' で表示できます。";
  return "Try '" + program + " --help'.";
}

}  // namespace cli
