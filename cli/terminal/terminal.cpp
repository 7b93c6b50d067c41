#include "cli/terminal/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli/terminal/bounded_writer.h"
#include "cli/terminal/columns.h"
#include "cli/encoding/output_encoding.h"

namespace cli::terminal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kUnknownColumns = 200;

// A status line or a question is open without its newline.
bool gLineOpen = false;
volatile std::sig_atomic_t gResized = 0;

struct State {
  int fd = STDOUT_FILENO;
  bool redraw = false;
  bool stopped = false;  // a write failed: nobody reads stdout any more
  int columns = kUnknownColumns;
  int rows = 0;
  int blockRows = 0;  // rows of the block drawn last, the cursor below them
  Clock::time_point lastDraw{};
  // In the loops of --each and --station: output that never blocks them.
  bool bounded = false;
  BoundedWriter out;
  BoundedWriter err;
};

State& S() {
  static State state;
  return state;
}

void NoteResize(int) {
  gResized = 1;
}

// SIGWINCH only sets a flag; the size is read again before the next line is drawn. The one place
// that installs this handler, for the owner of the signal handlers to take over.
void WatchWindowSize() {
  struct sigaction action {};
  action.sa_handler = NoteResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

void ReadSize() {
  State& s = S();
  winsize size{};
  if (ioctl(s.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    s.columns = size.ws_col;
    s.rows = size.ws_row;
  } else {
    s.columns = kUnknownColumns;
    s.rows = 0;
  }
}

void WriteBytes(const std::string& text) {
  State& s = S();
  if (s.bounded) {
    s.out.Write(text);
    return;
  }
  std::size_t done = 0;
  while (!s.stopped && done < text.size()) {
    const ssize_t n = write(s.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s.stopped = true;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void Write(const std::string& utf8) {
  WriteBytes(ForOutput(utf8));
}

// After a change of the window's size the terminal may have rewrapped what stands on it; the
// next line or block starts below instead of drawing over rows that may have moved.
bool TakeResize() {
  if (gResized == 0) return false;
  gResized = 0;
  ReadSize();
  return true;
}

}  // namespace

void Open(int fd) {
  State& s = S();
  s.stopped = false;
  s.columns = kUnknownColumns;
  s.rows = 0;
  s.blockRows = 0;
  gLineOpen = false;
  s.fd = fd;
  const char* term = std::getenv("TERM");
  s.redraw = isatty(fd) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  // A closed stdout (a pipe whose reader left) then fails a write instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (s.redraw) {
    WatchWindowSize();
    ReadSize();
  }
}

bool RedrawsInPlace() {
  return S().redraw;
}

int Columns() {
  TakeResize();
  return S().columns;
}

int Rows() {
  TakeResize();
  return S().rows;
}

bool StatusDue(bool change) {
  const State& s = S();
  if (change) return true;
  return s.redraw && Clock::now() - s.lastDraw >= kRedrawInterval;
}

void ShowStatus(const Status& status, bool change) {
  State& s = S();
  if (!s.redraw) {
    if (change) Write(RenderStatus(status, 0) + "\n");
    return;
  }
  std::string text;
  if (TakeResize() && gLineOpen) text += "\n";
  gLineOpen = true;
  // The last column is left free: a line that reaches it wraps on some terminals.
  text += "\r" + RenderStatus(status, s.columns - 1) + "\033[K";
  Write(text);
  s.lastDraw = Clock::now();
}

void ShowBlock(const std::vector<std::string>& lines) {
  State& s = S();
  if (!s.redraw) return;
  // A reader that has not taken the last frame (a terminal stopped with Ctrl-S) gets the next one
  // once it has; frames in between are no loss.
  if (s.bounded && s.out.Backlogged()) return;
  std::string text;
  if (TakeResize()) s.blockRows = 0;
  if (s.blockRows > 0) text += "\033[" + std::to_string(s.blockRows) + "A";
  for (const std::string& line : lines) text += "\r" + Fitted(line, s.columns - 1) + "\033[K\n";
  // A shorter block than the last one: the rows below it are cleared.
  if (static_cast<int>(lines.size()) < s.blockRows) text += "\033[J";
  Write(text);
  s.blockRows = static_cast<int>(lines.size());
  s.lastDraw = Clock::now();
}

void CloseLine() {
  if (!gLineOpen) return;
  Write("\n");
  gLineOpen = false;
}

void Print(const std::string& text) {
  CloseLine();
  S().blockRows = 0;
  Write(text);
}

void PrintData(const std::string& lines) {
  CloseLine();
  S().blockRows = 0;
  WriteBytes(lines);
}

void PrintError(const std::string& text) {
  CloseLine();
  S().blockRows = 0;
  const std::string line = ForOutput(text + "\n");
  if (S().bounded) {
    S().err.Write(line);
    return;
  }
  // stderr may be gone as well; there is nothing else to tell it with.
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

void Ask(const std::string& text) {
  Print(text);
  gLineOpen = true;
}

void AnswerTaken() {
  // The answer's newline was echoed by the terminal.
  gLineOpen = false;
}

void UseBoundedOutput(std::size_t limit) {
  State& s = S();
  s.bounded = true;
  s.out.Open(s.fd, limit);
  s.err.Open(STDERR_FILENO, limit);
}

std::vector<int> BackloggedDescriptors() {
  std::vector<int> fds;
  if (S().out.Backlogged()) fds.push_back(S().out.Descriptor());
  if (S().err.Backlogged()) fds.push_back(S().err.Descriptor());
  return fds;
}

void FlushBacklog() {
  S().out.Flush();
  S().err.Flush();
}

long TakeDropped() {
  return S().out.TakeDropped() + S().err.TakeDropped();
}

}  // namespace cli::terminal
