/*
 * Turns the calls that the run makes on its view into a status line and a record of when the run
 * reached each stage. The calls store the bar and the label in one static State, Observe copies
 * progress from gRunState into its Watch, and Refresh decides whether Draw has anything to do.
 * Draw hands a cli::Status to the onStatus callback if there is one and otherwise prints it.
 * Posted messages wait in a single slot until TakePosted empties it. Configure comes before a run,
 * because it resets all of this and starts the clock.
 */
#include "cli/terminal/terminal_view.h"

#include <cstdint>
#include <cstring>

#include "cli/terminal/stdout_reader.h"
#include "cli/texts/texts.h"
#include "common/messages.h"
#include "run/run_state.h"

namespace terminal_view {
namespace {

using cli::Get;
using cli::Text;
using std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The slower pace is for the onStatus callback; lines redrawn in place follow kRedrawInterval.
constexpr auto kReportInterval = std::chrono::milliseconds(250);

// Configure assigns over the one instance instead of making another, so the address that Dialog()
// hands out stays the same from run to run.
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
  SteadyTime lastDraw{};
  Watch watch;
};

State& S() {
  static State state;
  return state;
}

// A second post before TakePosted replaces the first one; `collided` then stays set until the next
// Configure.
void Post(bool toDialog, unsigned message) {
  State& s = S();
  if (s.hasPosted) s.collided = true;
  s.hasPosted = true;
  s.posted = Posted{toDialog, message};
}

// Notes what the run has reached; every call of the view comes here first.
void Observe() {
  State& s = S();
  const RunState& r = gRunState;
  const SteadyTime now = steady_clock::now();
  Watch& w = s.watch;
  // Taken once, at the first call that sees the transfer phase, so the time is when the view
  // noticed the device and later calls leave it alone.
  if (r.phase == PHASE_TRANSFER && !w.detected) {
    w.detected = now;
    w.foundAttempt = r.attempt;
    w.ident = r.identAnswer;
    w.info = r.infoAnswer;
  }
  // The counter is read as records in step 1 only: in step 2 it holds the waiting time that
  // Activity shows. Only a higher value is taken, so recordsSent never falls during a run.
  if (r.phase == PHASE_TRANSFER && r.step == 1 && r.counter > w.recordsSent) {
    w.recordsSent = r.counter;
    if (!w.firstRecord) w.firstRecord = now;
  }
  if (r.phase == PHASE_TRANSFER && r.step == 2 && !w.dataEnd) w.dataEnd = now;
  if ((r.succeeded || r.failed) && !w.ended) w.ended = now;
}

int PortCount() {
  const Settings& settings = S().settings;
  return settings.portCount > 0 ? settings.portCount : static_cast<int>(settings.portPaths.size());
}

// Empty for an attempt outside the given paths; Refresh uses that to pass over such a port.
std::string PortPath(int attempt) {
  const auto& paths = S().settings.portPaths;
  if (attempt >= 0 && attempt < static_cast<int>(paths.size())) return paths[attempt];
  return {};
}

// What the run is doing, from its state: the phase, the step and its counters.
std::string Activity() {
  const RunState& r = gRunState;
  if (r.succeeded) return Get(Text::kFinished);
  if (r.failed) return Get(Text::kStopped);
  // Attempts count from 0: with a first port number of 3, attempt 1 is shown as port 4.
  const int number = S().settings.firstPortNumber + r.attempt;
  if (r.phase == PHASE_DETECT) {
    const char* doing = nullptr;
    switch (r.step) {
      case 0:
        return Get(Text::kPreparing);
      case 1:
        doing = Get(Text::kOpening);
        break;
      case 2:
        doing = Get(Text::kIdentifying);
        break;
      case 3:
        doing = Get(Text::kReadingInfo);
        break;
      case 4:
        return cli::DeviceFound(number, PortPath(r.attempt));
      default:
        return Get(Text::kDetecting);
    }
    return cli::TryingPort(number, PortCount(), PortPath(r.attempt), doing);
  }
  switch (r.step) {
    case 0:
      return Get(Text::kDownloadMode);
    case 1:
      return cli::SendingRecords(
          static_cast<int>(r.counter),
          S().settings.imageLines != nullptr ? S().settings.imageLines->recordsTotal : 0);
    case 2:
      return cli::WaitingForCompletion(static_cast<int>(r.counter));
    default:
      return Get(Text::kTransferring);
  }
}

// Changes of this key are worth a line of their own; the record counter alone is not.
std::int64_t ActivityKey() {
  const RunState& r = gRunState;
  // Each part has its own bits: phase 0 to 3, step 4 to 11, attempt 12 to 19, the two results 20
  // and 21, the waiting counter from 24. Step 2 of attempt 1 thus adds 0x20 and 0x1000.
  std::int64_t key = (r.phase & 0xF) | ((r.step & 0xFF) << 4) | ((r.attempt & 0xFF) << 12);
  key |= static_cast<std::int64_t>(r.succeeded) << 20 | static_cast<std::int64_t>(r.failed) << 21;
  if (r.phase == PHASE_TRANSFER && r.step == 2) key |= static_cast<std::int64_t>(r.counter) << 24;
  return key;
}

// The label as the run sets it in Japanese; the number and the percent sign in English.
std::string PercentLabel() {
  const std::string& label = S().label;
  if (cli::CurrentLanguage() == cli::Language::kJapanese) return label;
  // Outside Japanese "45%完了" becomes "45%"; a label without a percent sign is kept whole.
  const std::size_t sign = label.find('%');
  return sign == std::string::npos ? label : label.substr(0, sign + 1);
}

void Draw(bool change) {
  State& s = S();
  const cli::Status status = CurrentStatus();
  s.drawnOnce = true;
  // The callback replaces the printing altogether, so lineOpen stays false and CloseLine has
  // nothing to end.
  if (s.settings.onStatus) {
    s.settings.onStatus(status, change);
    return;
  }
  const bool toStdout = s.settings.out == stdout;
  if (toStdout && cli::StdoutGone()) return;
  const std::string line = cli::RenderStatus(status);
  if (s.settings.redrawInPlace) {
    // The carriage return goes back to the start of the line, and the escape sequence clears what
    // a longer previous line left behind.
    std::fprintf(s.settings.out, "\r%s\033[K", line.c_str());
    s.lineOpen = true;
  } else {
    std::fprintf(s.settings.out, "%s\n", line.c_str());
  }
  if (toStdout) {
    cli::FlushStdout();
  } else {
    std::fflush(s.settings.out);
  }
}

void Refresh(bool force) {
  State& s = S();
  if (s.dialogEnded) return;
  const std::int64_t key = ActivityKey();
  // `change` is kept apart from `draw` because a redraw that is merely due by time must not be
  // reported to onStatus as a change.
  const bool change = force || !s.drawnOnce || key != s.lastKey || s.labelChanged;
  const SteadyTime now = steady_clock::now();
  bool draw = change;
  if (!draw && s.settings.onStatus && now - s.lastDraw >= kReportInterval) draw = true;
  if (!draw && s.settings.redrawInPlace && now - s.lastDraw >= kRedrawInterval) draw = true;
  if (!draw) return;
  // A port beyond those given fails to open at once; it is not worth a line.
  if (gRunState.phase == PHASE_DETECT && gRunState.step >= 1 &&
      PortPath(gRunState.attempt).empty()) {
    return;
  }
  // Stored only after the return above, so a label change that was passed over there still counts
  // as a change at the next call.
  s.lastKey = key;
  s.labelChanged = false;
  s.lastDraw = now;
  Draw(change);
}

}  // namespace

// The settings are copied, but imageLines is a pointer that is read at each draw, so what it
// points to must outlive the run.
void Configure(const Settings& settings) {
  S() = State{};
  S().settings = settings;
  S().watch.start = steady_clock::now();
}

ViewHandle Dialog() {
  return &S().dialogObject;
}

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

// A reference to the live record, not a snapshot: the next Configure clears it, so what is needed
// later has to be copied before.
const Watch& Watched() {
  return S().watch;
}

cli::Status CurrentStatus() {
  const State& s = S();
  cli::Status status;
  // An empty or reversed range counts as a span of 1, which avoids dividing by zero.
  const int span = s.barHigh > s.barLow ? s.barHigh - s.barLow : 1;
  status.fraction = static_cast<double>(s.barPos - s.barLow) / span;
  status.percent = PercentLabel();
  status.activity = Activity();
  const Watch& w = s.watch;
  status.recordsSent = w.recordsSent;
  const cli::ImageLines* lines = s.settings.imageLines;
  if (lines != nullptr) status.recordsTotal = lines->recordsTotal;
  const RunState& r = gRunState;
  const bool sending = r.phase == PHASE_TRANSFER && r.step == 1 && !r.failed && !r.succeeded;
  // The rate needs two records, because the clock starts at the first one and its bytes are left
  // out. With 100 bytes after record 1, 1100 after record 11 and 2 seconds gone, it is 500 bytes
  // per second; if the image ends at 5100 bytes, 8 seconds are left. The size check keeps the
  // index inside bytesAfter.
  if (sending && lines != nullptr && w.firstRecord && w.recordsSent >= 2 &&
      w.recordsSent < static_cast<int>(lines->bytesAfter.size())) {
    const double seconds =
        std::chrono::duration<double>(steady_clock::now() - *w.firstRecord).count();
    const auto after = [lines](int n) { return static_cast<double>(lines->bytesAfter[n]); };
    const double bytes = after(w.recordsSent) - after(1);
    // So soon after the first record the quotient would be meaningless, so rate and time left keep
    // their defaults.
    if (seconds > 0.05) {
      status.bytesPerSecond = bytes / seconds;
      const double left = static_cast<double>(lines->bytesAfter.back()) - after(w.recordsSent);
      if (status.bytesPerSecond > 0) status.secondsLeft = left / status.bytesPerSecond;
    }
  }
  return status;
}

void CloseLine() {
  State& s = S();
  if (s.lineOpen) {
    std::fputc('\n', s.settings.out);
    s.lineOpen = false;
    std::fflush(s.settings.out);
  }
}

}  // namespace terminal_view

using terminal_view::S;

void ViewPostStep(ViewHandle) {
  terminal_view::Observe();
  terminal_view::Post(true, WMA_STEP);
}

bool ViewHasProgressBar(ViewHandle) {
  return true;
}

void ViewSetBarPos(ViewHandle, int position) {
  S().barPos = position;
  terminal_view::Observe();
  // The run fills the bar only once the device has reported completion and been acknowledged.
  if (gRunState.phase == PHASE_TRANSFER && position >= PROGRESS_MAX) {
    S().watch.deviceFinished = true;
  }
}

void ViewSetBarRange(ViewHandle, int low, int high) {
  S().barLow = low;
  S().barHigh = high;
}

// The bar is computed from position and range alone, so a step size has no effect.
void ViewSetBarStep(ViewHandle, int) {}

// Only stores the text; labelChanged makes the next ViewUpdate draw it even when the activity is
// the same.
void ViewSetPercentText(ViewHandle, const char* text) {
  S().label = text;
  S().labelChanged = true;
}

void ViewUpdate(ViewHandle) {
  terminal_view::Observe();
  terminal_view::Refresh(false);
}

// The last draw has to come before dialogEnded is set, since Refresh does nothing afterwards. A
// second call, or one after ViewShowError, draws nothing more.
void ViewEndDialog(ViewHandle) {
  terminal_view::Observe();
  if (!S().dialogEnded) terminal_view::Refresh(true);
  S().dialogEnded = true;
  terminal_view::CloseLine();
}

void ViewPostToMain(unsigned message) {
  terminal_view::Post(false, message);
}

void ViewShowError(ViewHandle, const char*, const char*) {
  // The only message of the run is the one of no device; the front end shows it once every
  // port given has been tried.
  terminal_view::Observe();
  terminal_view::Refresh(true);
  S().dialogEnded = true;
  S().watch.noDevice = true;
  terminal_view::CloseLine();
}
