// The detection dialogue of the Q-57TM3, the AT commands it answers before download mode: each
// stage's command, the reply that lets the dialogue go on and where each reply leads. The
// download run, the station's probe of an idle port and the device simulator all follow this one
// table; none of them spells a command or an expected answer of its own.
//
// How a reply is read is the AT exchange's (modem/at_command.h): a plain command is answered by
// lines ending in "OK" or "ERROR", its echo among them; a query's first line is its echo, whatever
// it holds, the first non-blank line after it is the information line, and "OK" or "ERROR" ends it.
#pragma once

#include "common/string_table.h"

// Stages in the order the host takes them; the last two end the dialogue.
enum DetectStage : int {
  DETECT_RESET = 0,           // "atz1"
  DETECT_IDENTIFY = 1,        // "ati4": the full product name
  DETECT_IDENTIFY_SHORT = 2,  // "ati2": the short name, when "ati4" did not give the full one
  DETECT_INFO = 3,            // "ati3": the device's information line
  DETECT_FOUND = 4,           // a Q-57TM3 that answered every stage
  DETECT_NOT_FOUND = 5,       // no Q-57TM3 (or nothing that answers)
};

// The reply that lets a stage go on.
enum DetectReply : int {
  REPLY_OK = 0,          // a plain command: "OK"
  REPLY_INFO_EQUAL = 1,  // a query: the information line is the expected text, then "OK"
  REPLY_INFO_ANY = 2,    // a query: any non-empty information line, then "OK"
};

struct DetectDialogueStep {
  DetectStage stage;
  int commandId;  // string-table id of the command
  DetectReply reply;
  int expectedId;         // REPLY_INFO_EQUAL: string-table id of the text the answer must equal
  DetectStage onReply;    // after the reply the stage expects
  DetectStage otherwise;  // after any other: "ERROR", no information line, another text, silence
};

// Indexed by stage.
inline constexpr DetectDialogueStep DETECT_DIALOGUE[] = {
    {DETECT_RESET, STR_CMD_RESET, REPLY_OK, 0, DETECT_IDENTIFY, DETECT_NOT_FOUND},
    {DETECT_IDENTIFY, STR_CMD_IDENTIFY, REPLY_INFO_EQUAL, STR_PRODUCT_NAME, DETECT_INFO,
     DETECT_IDENTIFY_SHORT},
    {DETECT_IDENTIFY_SHORT, STR_CMD_IDENTIFY_SHORT, REPLY_INFO_EQUAL, STR_PRODUCT_SHORT,
     DETECT_INFO, DETECT_NOT_FOUND},
    {DETECT_INFO, STR_CMD_INFO, REPLY_INFO_ANY, 0, DETECT_FOUND, DETECT_NOT_FOUND},
};

constexpr int DETECT_STAGE_COUNT =
    static_cast<int>(sizeof DETECT_DIALOGUE / sizeof DETECT_DIALOGUE[0]);

constexpr bool IsDetectEnd(DetectStage stage) {
  return stage == DETECT_FOUND || stage == DETECT_NOT_FOUND;
}

// The step of a stage; nullptr for the two ends.
constexpr const DetectDialogueStep* DetectStepOf(DetectStage stage) {
  return stage >= 0 && stage < DETECT_STAGE_COUNT ? &DETECT_DIALOGUE[stage] : nullptr;
}

// A query: its reply carries an information line.
constexpr bool IsDetectQuery(const DetectDialogueStep& step) {
  return step.reply != REPLY_OK;
}

namespace detect_dialogue_checks {
// Every stage sits at its own index and only leads forward, so every walk ends.
constexpr bool Ordered() {
  for (int i = 0; i < DETECT_STAGE_COUNT; ++i) {
    const DetectDialogueStep& step = DETECT_DIALOGUE[i];
    if (step.stage != i || step.onReply <= i || step.otherwise <= i) return false;
    if ((step.reply == REPLY_INFO_EQUAL) != (step.expectedId != 0)) return false;
  }
  return true;
}
static_assert(Ordered(), "the detection dialogue must be indexed by stage and lead forward");
}  // namespace detect_dialogue_checks

// Whether a reply is the one `step` expects. `finalOk`: the exchange ended in "OK" (for a query,
// with an information line before it); `info`: the information line as the exchange delivers it
// (without its line end; nullptr or empty when there was none). The expected text is loaded into
// `scratch` (`capacity` bytes) to compare: the whole answer, case and every character significant.
bool DetectReplyExpected(const DetectDialogueStep& step, bool finalOk, const char* info,
                         char* scratch, int capacity);

// The stage that follows `step` after that reply.
DetectStage DetectNextStage(const DetectDialogueStep& step, bool finalOk, const char* info,
                            char* scratch, int capacity);
