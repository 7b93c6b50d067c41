// The one owner of the front end's terminal (stdout). It knows whether a line is open (a status
// line or a prompt without its newline), the window's size (re-read after SIGWINCH), and whether
// lines are redrawn in place or printed one per event; everything the front end shows on stdout
// goes through it, so nothing lands on an open status line.
//
// Redrawn in place: stdout is a terminal and TERM is not "dumb". Otherwise (a pipe, a file,
// TERM=dumb) no cursor is moved: one line per event. No colour is used, so NO_COLOR needs nothing.
// A stdout that can no longer be written stops the printing, never the download.
#pragma once

#include <string>
#include <vector>

#include "cli/terminal/status_line.h"

namespace cli::terminal {

// Takes `fd` (stdout) and decides how it is written. Before it, output goes to stdout one line
// per event.
void Open(int fd);
bool RedrawsInPlace();
// The window's size; 200 columns and no row limit (0) when the terminal tells none.
int Columns();
int Rows();

// A status line is worth drawing now: a change always, a refresh of the rate only now and then.
bool StatusDue(bool change);
// The single run's status line: redrawn in place, or printed when `change`.
void ShowStatus(const Status& status, bool change);
// A block of lines redrawn in place (the ports of --each); each is cut to the width here.
void ShowBlock(const std::vector<std::string>& lines);
// Whole lines (each ends with a newline), below any open status line or block.
void Print(const std::string& text);
// Whole lines of data rather than text (the station's JSON events): UTF-8 whatever the locale's
// encoding, never converted.
void PrintData(const std::string& lines);
// A message on stderr, which is usually the same terminal: the status line is ended first.
void PrintError(const std::string& text);
// A question left open for the answer on the same line; AnswerTaken() once it is read.
void Ask(const std::string& text);
void AnswerTaken();
// Ends an open status line with its newline.
void CloseLine();

// From now on stdout and stderr never block: what their readers do not take waits in a backlog of
// at most `limit` bytes each, and what does not fit is dropped (counted in TakeDropped()); a redraw
// is skipped while the last one waits. The loop polls BackloggedDescriptors() for POLLOUT and
// calls FlushBacklog().
void UseBoundedOutput(std::size_t limit);
std::vector<int> BackloggedDescriptors();
void FlushBacklog();
// Lines or frames dropped since the last call.
long TakeDropped();

}  // namespace cli::terminal
