/*
 * Latches a flag at the first EPIPE; nothing here clears it, and later flushes return at once.
 */
#include "cli/terminal/stdout_reader.h"

#include <cerrno>
#include <cstdio>

namespace cli {
namespace {

bool gGone = false;

}  // namespace

bool StdoutGone() {
  return gGone;
}

void FlushStdout() {
  if (gGone) return;
  if (std::fflush(stdout) != 0 && errno == EPIPE) gGone = true;
}

}  // namespace cli
