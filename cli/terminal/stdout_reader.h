// Whether anybody still reads stdout. A reader that went away (`| head`) never stops a download:
// SIGPIPE is ignored (cli/signals/signal_owner.h), the first flush that fails with EPIPE marks
// stdout gone, and printing stops there; the run goes on, logs and ends with its own exit code.
#pragma once

namespace cli {

bool StdoutGone();
// fflush(stdout), noting a reader that went away.
void FlushStdout();

}  // namespace cli
