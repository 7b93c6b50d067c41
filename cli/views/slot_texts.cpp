/*
 * Builds the lines about a slot from fixed texts, names and numbers. No state is kept here: the
 * language is looked up at each call, so a string already built stays in the language it was made
 * in.
 */
#include "cli/views/slot_texts.h"

#include <cstdio>

#include "cli/views/station_texts.h"
#include "cli/texts/texts.h"

namespace cli::views {

std::string ResultText(const RunRecord& o) {
  switch (o.result) {
    case RunResult::kOk:
      return cli::Get(Text::kOk);
    case RunResult::kNoDevice:
      return o.note.empty() ? std::string(Say(StationText::kNoAnswer)) : NoDeviceBecause(o.note);
    case RunResult::kInterrupted:
      return InterruptedCell(o.firmware);
    case RunResult::kFailed:
      // A failure code outranks the note: with code 9 and a note, only the code's text shows.
      // Without either, the run shows as stopped.
      if (o.failureCode != 0) return FailureCell(o.failureCode);
      return o.note.empty() ? std::string(cli::Get(Text::kStopped)) : ShownNote(o.note);
  }
  return {};
}

std::string UnitEndedLine(int unit, const std::string& result, double seconds, bool unitGone) {
  char text[512];
  if (unitGone) {
    std::snprintf(text, sizeof text,
                  Japanese() ? "ユニット %d: %s (%.1f 秒)" : "unit %d: %s (%.1f s)", unit,
                  result.c_str(), seconds);
  } else {
    // One argument list serves both languages, so the two formats must keep the same conversions
    // in the same order.
    std::snprintf(text, sizeof text,
                  Japanese() ? "ユニット %d: %s (%.1f 秒); %s" : "unit %d: %s (%.1f s); %s", unit,
                  result.c_str(), seconds, Say(StationText::kRemoveUnit));
  }
  return text;
}

std::string UnavailableText(const std::string& reason, const std::string& detail) {
  // `reason` is a note as the log keeps it, in English, and is put into the chosen language here;
  // `detail` is added as it comes.
  const std::string shown = ShownNote(reason);
  return detail.empty() ? shown : shown + " (" + detail + ")";
}

std::string AliasText(const std::string& of) {
  // The name opens the Japanese sentence but not the English one, so whole sentences are chosen,
  // not single words.
  return Japanese() ? of + " の別名です (使用しません)" : "a second name of " + of + ": not used";
}

std::string RenamedText(const std::string& from) {
  return Japanese() ? from + " から名前が変わりました (同じユニット)"
                    : "renamed from " + from + ": the same unit";
}

std::string OutputDroppedText(const std::string& what, long count) {
  const std::string n = std::to_string(count);
  return Japanese() ? what + " の読み手が追いつかず、" + n + " 行を捨てました"
                    : what + " was not read fast enough: " + n + " lines dropped";
}

}  // namespace cli::views
