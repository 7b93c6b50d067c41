#include "cli/texts/texts.h"

#include <csignal>
#include <cstdio>

#include "cli/image_file/image_source.h"
#include "common/string_table.h"

namespace cli {
namespace {

Language gLanguage = Language::kEnglish;

bool Japanese() {
  return gLanguage == Language::kJapanese;
}

std::string Table(int id) {
  char text[TEXT_CAPACITY];
  LoadText(id, text, TEXT_CAPACITY);
  return text;
}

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

constexpr Pair kTexts[] = {
    {"The download has finished.", "ダウンロード終了しました"},
    {"Switch the device off, wait 10 seconds or more, then switch it on again.",
     "一度電源を切り10秒以上間をとってから再度電源を投入してください"},
    {"The firmware download failed.", "ファームウェアダウンロードは失敗しました"},
    {"preparing", "準備中"},
    {"opening", "オープン中"},
    {"identifying the device", "デバイスを識別中"},
    {"reading the device information", "デバイス情報を読み取り中"},
    {"detecting", "検出中"},
    {"switching the device to download mode", "デバイスをダウンロードモードに切り替え中"},
    {"transferring", "転送中"},
    {"finished", "完了"},
    {"stopped", "停止"},
    {"waiting", "待機中"},
    {"interrupted", "中断"},
    {"no device", "デバイスなし"},
    {"ok", "成功"},
    {"port", "ポート"},
    {"device", "デバイス"},
    {"result", "結果"},
    {"records", "レコード"},
    {"time", "時間"},
    {"stopping…", "停止しています…"},
};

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

}  // namespace

void SetLanguage(Language language) {
  gLanguage = language;
}

Language CurrentLanguage() {
  return gLanguage;
}

const char* Get(Text text) {
  const Pair& pair = kTexts[static_cast<int>(text)];
  return Japanese() ? pair.japanese : pair.english;
}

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

std::string EachCounts(int ports, int running, int ok, int failed) {
  if (Japanese())
    return Format("ポート %d: 実行中 %d、成功 %d、失敗 %d", ports, running, ok, failed);
  return Format("%d ports: %d running, %d ok, %d failed", ports, running, ok, failed);
}

const char* Reason(int code) {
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
    if (entry.code == code) return Japanese() ? entry.text.japanese : entry.text.english;
  }
  return Japanese() ? "不明な理由" : "unknown reason";
}

std::string ReasonLine(int code) {
  return Format(Japanese() ? "理由: %03d (%s)" : "Reason: %03d (%s)", code, Reason(code));
}

std::string FailureCell(int code) {
  return Format("%03d %s", code, Reason(code));
}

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

std::string PromptCaption() {
  const std::string name = Table(STR_PRODUCT_NAME);
  if (Japanese()) return Format(Table(STR_PROMPT_CAPTION).c_str(), name.c_str());
  return name + " download";
}

std::string Prompt() {
  const std::string name = Table(STR_PRODUCT_NAME);
  if (Japanese()) return FormatWithImageVersion(Table(STR_PROMPT).c_str(), name.c_str());
  return FormatWithImageVersion("Start the download of %s firmware version %d.%02d?", name.c_str());
}

std::string ImageLine(const std::string& description) {
  return (Japanese() ? "イメージ: " : "Image: ") + description;
}

std::string InterruptionLine(DeviceFirmware firmware, int signalNumber) {
  const char* name = SignalName(signalNumber);
  switch (firmware) {
    case DeviceFirmware::kNotTold:
    case DeviceFirmware::kUnchanged:
      if (Japanese()) {
        return Format(
            "デバイスの検出中に中断しました (%s): "
            "ポートは閉じました。ダウンロードは始まっておらず、"
            "デバイスのファームウェアは変更されていません。",
            name);
      }
      return Format(
          "Interrupted (%s) while looking for the device: the port is closed; the download had "
          "not started, the device's firmware is unchanged.",
          name);
    case DeviceFirmware::kIncomplete:
      if (Japanese()) {
        return Format(
            "ダウンロードが中断されました (%s): ポートは閉じました。デバイスのファームウェアは"
            "不完全です。使用する前にもう一度ダウンロードしてください。",
            name);
      }
      return Format(
          "The download was interrupted (%s): the port is closed and the device holds an "
          "incomplete firmware image; run the download again before using it.",
          name);
    case DeviceFirmware::kComplete:
      if (Japanese()) {
        return Format(
            "デバイスがダウンロード完了を報告した後に中断しました (%s): ポートは閉じました。%s",
            name, Get(Text::kPowerCycle));
      }
      return Format(
          "Interrupted (%s) after the device reported the download complete: the port is closed; "
          "switch the device off, wait 10 seconds or more, then switch it on again.",
          name);
  }
  return {};
}

std::string InterruptedBeforeRun(int signalNumber) {
  if (Japanese()) {
    return Format(
        "ダウンロード開始前に中断しました (%s): "
        "ポートは開いておらず、デバイスは変更されていません。",
        SignalName(signalNumber));
  }
  return Format(
      "Interrupted (%s) before the download started: no port was opened, the device is "
      "unchanged.",
      SignalName(signalNumber));
}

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
