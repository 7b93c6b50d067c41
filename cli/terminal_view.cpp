/*
 * Draws the run's window as a line of text and prints the messages that end a run. The view calls
 * store the bar and the label in one static State; the activity is worked out from gRunState at
 * each draw. Refresh decides whether a draw is due, and output of results or errors closes the
 * open status line first. The interrupt module is told when a line is open and when the device has
 * finished. Configure comes before a run, because it wipes the state, a waiting post included.
 */
#include "cli/terminal_view.h"

#include <cstdint>
#include <cstring>

#include "cli/image_source.h"
#include "cli/interrupt.h"
#include "common/messages.h"
#include "common/string_table.h"
#include "run/run_state.h"
#include "serial/clock.h"

namespace terminal_view {
namespace {

constexpr int kBarWidth = 30;
// The total in "trying port 2 of 4", whatever number of paths was given; an attempt without a path
// shows PortPath's placeholder.
constexpr int kAttempts = 4;
constexpr std::uint32_t kRedrawMs = 100;

// Configure assigns over the single instance, so the dialog handle, the address of a member, keeps
// its value.
struct State {
  Settings settings;
  int dialogObject = 0;  // its address is the dialog handle
  bool hasPosted = false;
  Posted posted{};
  bool collided = false;

  int barLow = 0;
  int barHigh = 100;
  int barPos = 0;
  std::string label = "***%完了";  // the template text until the run first sets it
  bool labelChanged = false;
  bool dialogEnded = false;
  bool lineOpen = false;  // a status line is on screen without its newline
  bool drawnOnce = false;
  std::int64_t lastKey = -1;
  std::uint32_t lastDrawMs = 0;
};

State& S() {
  static State state;
  return state;
}

// There is one slot: a post that finds it full overwrites the waiting message and sets `collided`,
// which only Configure clears.
void Post(bool toDialog, unsigned message) {
  State& s = S();
  if (s.hasPosted) s.collided = true;
  s.hasPosted = true;
  s.posted = Posted{toDialog, message};
}

// The pointer leads into the stored settings and is good only until the next Configure; the
// callers here format it at once.
const char* PortPath(int attempt) {
  const auto& paths = S().settings.portPaths;
  if (attempt >= 0 && attempt < static_cast<int>(paths.size())) return paths[attempt].c_str();
  return "(no port given)";
}

// What the run is doing, from its state: the phase, the step and its counters.
std::string Activity() {
  const RunState& r = gRunState;
  // A very long path is cut to fit by snprintf; returning the text copies it into a string, so the
  // local buffer may go.
  char text[512];
  if (r.succeeded) return "finished";
  if (r.failed) return "stopped";
  if (r.phase == PHASE_DETECT) {
    const char* doing = nullptr;
    switch (r.step) {
      case 0:
        return "preparing";
      case 1:
        doing = "opening";
        break;
      case 2:
        doing = "identifying the device";
        break;
      case 3:
        doing = "reading the device information";
        break;
      case 4:
        std::snprintf(text, sizeof text, "device found on port %d: %s", r.attempt + 1,
                      PortPath(r.attempt));
        return text;
      default:
        return "detecting";
    }
    std::snprintf(text, sizeof text, "trying port %d of %d: %s (%s)", r.attempt + 1, kAttempts,
                  PortPath(r.attempt), doing);
    return text;
  }
  switch (r.step) {
    case 0:
      return "switching the device to download mode";
    case 1:
      std::snprintf(text, sizeof text, "sending records %d/%d", static_cast<int>(r.counter),
                    static_cast<int>(ActiveImage().recordCount));
      return text;
    case 2:
      std::snprintf(text, sizeof text, "waiting for the device to finish (%d s)",
                    static_cast<int>(r.counter));
      return text;
    default:
      return "transferring";
  }
}

// Changes of this key are worth a line of their own; the record counter alone is not.
std::int64_t ActivityKey() {
  const RunState& r = gRunState;
  // The fields are packed side by side: phase in bits 0 to 3, step in 4 to 11, attempt in 12 to
  // 19, then the results in 20 and 21. The counter joins from bit 24 only while waiting for
  // completion, so each new value there gives a line even when nothing is redrawn in place.
  std::int64_t key = (r.phase & 0xF) | ((r.step & 0xFF) << 4) | ((r.attempt & 0xFF) << 12);
  key |= static_cast<std::int64_t>(r.succeeded) << 20 | static_cast<std::int64_t>(r.failed) << 21;
  if (r.phase == PHASE_TRANSFER && r.step == 2) key |= static_cast<std::int64_t>(r.counter) << 24;
  return key;
}

// A code without a case of its own still gets a text, so the caller can print the result without
// checking it.
const char* ReasonInEnglish(int code) {
  switch (code) {
    case 1:
      return "the detection reached a step it does not have";
    case 2:
      return "the transfer reached a step it does not have";
    case 5:
      return "the device did not accept the download-mode command";
    case 7:
      return "the embedded firmware image is damaged";
    case 8:
      return "the device sent no packet in time";
    case 9:
      return "the device reported an error";
    case 10:
      return "the device sent an unexpected packet";
    case 11:
      return "the device did not report completion within 20 seconds";
    case 12:
      return "the line to the device failed: a write to the device did not go out whole";
    default:
      return "unknown reason";
  }
}

std::string Bar() {
  const State& s = S();
  const int span = s.barHigh > s.barLow ? s.barHigh - s.barLow : 1;
  // The position is held inside the range, because a negative count cast to size_t would ask for a
  // huge string.
  int pos = s.barPos < s.barLow ? s.barLow : (s.barPos > s.barHigh ? s.barHigh : s.barPos);
  // Division rounds down: in a range of 0 to 100, position 50 fills 15 of the 30 places and 99
  // fills 29, so the bar is full only at the very end.
  const int filled = (pos - s.barLow) * kBarWidth / span;
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  bar += "]";
  return bar;
}

void Draw() {
  State& s = S();
  const std::string line = Bar() + " " + s.label + "  " + Activity();
  if (s.settings.redrawInPlace) {
    // Marked before it is written: an interruption's line then never lands on the status line.
    interrupt::SetLineOpen(true);
    // The trailing escape sequence clears the rest of the row, where a longer earlier line would
    // otherwise show through.
    std::fprintf(s.settings.out, "\r%s\033[K", line.c_str());
    s.lineOpen = true;
  } else {
    std::fprintf(s.settings.out, "%s\n", line.c_str());
  }
  std::fflush(s.settings.out);
  s.drawnOnce = true;
}

// Ends the status line before other output.
void CloseLine() {
  State& s = S();
  if (s.lineOpen) {
    std::fputc('\n', s.settings.out);
    s.lineOpen = false;
    std::fflush(s.settings.out);
    // Cleared only once the newline has been flushed, the reverse of the order in Draw, so an
    // interruption in between still takes the line for open.
    interrupt::SetLineOpen(false);
  }
}

// Draws at once when forced, on the first call, or when the key or the label has changed;
// otherwise only a line redrawn in place is refreshed, at most every 100 ms. Once the dialog has
// ended it does nothing, even when forced.
void Refresh(bool force) {
  State& s = S();
  if (s.dialogEnded) return;
  const std::int64_t key = ActivityKey();
  bool draw = force || !s.drawnOnce || key != s.lastKey || s.labelChanged;
  const std::uint32_t now = ClockTickMs();
  // The unsigned difference survives a wrap of the 32-bit tick count: from 0xFFFFFFF0 to 0x60 it
  // is 0x70, or 112 ms, and the line is redrawn.
  if (!draw && s.settings.redrawInPlace && now - s.lastDrawMs >= kRedrawMs) draw = true;
  if (!draw) return;
  s.lastKey = key;
  s.labelChanged = false;
  s.lastDrawMs = now;
  Draw();
}

}  // namespace

void Configure(const Settings& settings) {
  S() = State{};
  S().settings = settings;
}

ViewHandle Dialog() {
  return &S().dialogObject;
}

// Empties the slot, so each message is handed out once; when nothing waits, `*posted` is left as
// it was.
bool TakePosted(Posted* posted) {
  State& s = S();
  if (!s.hasPosted) return false;
  *posted = s.posted;
  s.hasPosted = false;
  return true;
}

bool PostCollided() {
  return S().collided;
}

void ShowSuccess() {
  State& s = S();
  CloseLine();
  std::fprintf(s.settings.out,
               "ダウンロード終了しました\n"
               "The download has finished.\n"
               "一度電源を切り10秒以上間をとってから再度電源を投入してください\n"
               "Switch the device off, wait 10 seconds or more, then switch it on again.\n");
  std::fflush(s.settings.out);
}

void ShowFailure(int code) {
  State& s = S();
  CloseLine();
  char name[TEXT_CAPACITY];
  char suffix[TEXT_CAPACITY];
  LoadText(STR_PRODUCT_NAME, name, TEXT_CAPACITY);
  LoadText(STR_FAILURE_SUFFIX, suffix, TEXT_CAPACITY);
  // The code is padded to three digits, so 9 is printed as 009 with its English reason after it.
  std::fprintf(s.settings.out,
               "%s%s\n"
               "ファームウェアダウンロードは失敗しました (the firmware download failed)\n"
               "理由: %03d (%s)\n",
               name, suffix, code, ReasonInEnglish(code));
  std::fflush(s.settings.out);
}

}  // namespace terminal_view

using terminal_view::S;

void ViewPostStep(ViewHandle) {
  terminal_view::Post(true, WMA_STEP);
}

bool ViewHasProgressBar(ViewHandle) {
  return true;
}

void ViewSetBarPos(ViewHandle, int position) {
  S().barPos = position;
  // The run fills the bar only once the device has reported completion and been acknowledged.
  if (gRunState.phase == PHASE_TRANSFER && position >= PROGRESS_MAX) {
    interrupt::SetStage(interrupt::kDeviceFinished);
  }
}

void ViewSetBarRange(ViewHandle, int low, int high) {
  S().barLow = low;
  S().barHigh = high;
}

void ViewSetBarStep(ViewHandle, int) {}

// The text is copied, so the caller may reuse its buffer; it appears at the next draw, which
// labelChanged brings about.
void ViewSetPercentText(ViewHandle, const char* text) {
  S().label = text;
  S().labelChanged = true;
}

void ViewUpdate(ViewHandle) {
  terminal_view::Refresh(false);
}

void ViewEndDialog(ViewHandle) {
  // Refresh has to run before the flag is set, or the final state would not be drawn. After
  // ViewShowError the flag is already set, and no status line follows the message.
  if (!S().dialogEnded) terminal_view::Refresh(true);
  S().dialogEnded = true;
  terminal_view::CloseLine();
}

void ViewPostToMain(unsigned message) {
  terminal_view::Post(false, message);
}

void ViewShowError(ViewHandle, const char* text, const char* caption) {
  // The last state of the run first, then the message, as the box stands over the dialog.
  terminal_view::Refresh(true);
  S().dialogEnded = true;
  terminal_view::CloseLine();
  std::fprintf(S().settings.out, "%s\n%s\n", caption, text);
  char noTarget[TEXT_CAPACITY];
  LoadText(STR_NO_TARGET, noTarget, TEXT_CAPACITY);
  // The message is recognised by comparing it with the string table's own text, so the English
  // line is added for this one message and any other is printed as it came.
  if (std::strcmp(text, noTarget) == 0) {
    std::fprintf(S().settings.out, "No download target was found on the ports given.\n");
  }
  std::fflush(S().settings.out);
}
