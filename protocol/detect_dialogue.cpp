/*
 * Judges one finished exchange against its table step and picks the stage that follows, keeping no
 * state between calls.
 */
#include "protocol/detect_dialogue.h"

#include <cstring>

bool DetectReplyExpected(const DetectDialogueStep& step, bool finalOk, const char* info,
                         char* scratch, int capacity) {
  if (!finalOk) return false;
  if (step.reply == REPLY_OK) return true;
  if (info == nullptr || info[0] == '\0') return false;
  if (step.reply == REPLY_INFO_ANY) return true;
  // The answer must not lie in scratch, which is overwritten here before the two texts are
  // compared.
  LoadText(step.expectedId, scratch, capacity);
  return std::strcmp(info, scratch) == 0;
}

DetectStage DetectNextStage(const DetectDialogueStep& step, bool finalOk, const char* info,
                            char* scratch, int capacity) {
  return DetectReplyExpected(step, finalOk, info, scratch, capacity) ? step.onReply
                                                                     : step.otherwise;
}
