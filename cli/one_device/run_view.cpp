/*
 * Stands in for the dialog that a run posts to and draws on. Posts go into a single slot that the
 * message loop empties, one per turn. The View functions store what the run sets, note its
 * progress through Observe, and let Refresh hand a status to the callback or, without one, to the
 * terminal. All of it shares one static State, which Configure resets, so Configure has to come
 * before each pass of the loop.
 */
#include "cli/one_device/run_view.h"

#include <cstdint>

#include "cli/one_device/transfer_rate.h"
#include "cli/terminal/terminal.h"
#include "cli/texts/texts.h"
#include "common/messages.h"
#include "cli/one_device/activity_text.h"
#include "run/run_activity.h"

namespace run_view {
namespace {

using cli::Get;
using cli::Text;
using std::chrono::steady_clock;

// Limits the callback to about four calls a second while only counters move; a change is reported
// at once.
constexpr auto kReportInterval = std::chrono::milliseconds(250);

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
  bool drawnOnce = false;
  std::int64_t lastKey = -1;
  SteadyTime lastReport{};
  cli::TransferRate rate;
  Watch watch;
};

State& S() {
  static State state;
  return state;
}

// There is room for one message. A second post before TakePosted replaces the first and sets
// collided, which stays set until Configure; the loop checks it before taking anything.
void Post(bool toDialog, unsigned message) {
  State& s = S();
  if (s.hasPosted) s.collided = true;
  s.hasPosted = true;
  s.posted = Posted{toDialog, message};
}

// The index is kept inside the table: with 5 entries, 9 records read entry 4 and a negative count
// reads entry 0. Without an image or entries the result is 0.
std::uint64_t BytesAfter(int records) {
  const cli::ImageLines* lines = S().settings.imageLines;
  if (lines == nullptr || lines->bytesAfter.empty()) return 0;
  const std::size_t last = lines->bytesAfter.size() - 1;
  return lines->bytesAfter[records < 0 ? 0 : std::min(static_cast<std::size_t>(records), last)];
}

// Notes what the run has reached; every call of the view comes here first.
void Observe() {
  State& s = S();
  const SteadyTime now = steady_clock::now();
  Watch& w = s.watch;
  // Done once, on the first call after the device is found, so detected keeps that moment and not
  // a later one.
  if (RunDeviceFound() && !w.detected) {
    w.detected = now;
    w.foundAttempt = RunPortIndex();
    w.ident = RunIdentAnswer();
    w.info = RunInfoAnswer();
  }
  const int sent = RunRecordsSent();
  // The count only rises within a pass, and the rate gets a sample only when it does.
  if (sent > w.recordsSent) {
    w.recordsSent = sent;
    if (!w.firstRecord) w.firstRecord = now;
    s.rate.Note(now, BytesAfter(sent));
  }
  if (CurrentRunActivity() == ACTIVITY_WAITING_FOR_COMPLETION && !w.dataEnd) w.dataEnd = now;
  if (CurrentRunStage() == STAGE_ENDED && !w.ended) w.ended = now;
}

int PortCount() {
  const Settings& settings = S().settings;
  return settings.portCount > 0 ? settings.portCount : static_cast<int>(settings.portPaths.size());
}

std::string PortPath(int attempt) {
  const auto& paths = S().settings.portPaths;
  if (attempt >= 0 && attempt < static_cast<int>(paths.size())) return paths[attempt];
  return {};
}

bool TryingAPort(RunActivity activity) {
  return activity == ACTIVITY_OPENING_PORT || activity == ACTIVITY_IDENTIFYING ||
         activity == ACTIVITY_READING_INFO || activity == ACTIVITY_DEVICE_FOUND;
}

// Changes of this key are worth a line of their own; the record counter alone is not.
std::int64_t ActivityKey() {
  // Activity sits in the low bits, the port index in bits 8 to 15, the seconds from bit 16: index
  // 2 adds 512 and 3 seconds add 196608, so each further second waited is a change. The mask keeps
  // a negative index from spilling into the seconds.
  return static_cast<std::int64_t>(CurrentRunActivity()) |
         static_cast<std::int64_t>(RunPortIndex() & 0xFF) << 8 |
         static_cast<std::int64_t>(RunSecondsWaitedForCompletion()) << 16;
}

// The label as the run sets it in Japanese; the number and the percent sign in English.
std::string PercentLabel() {
  const std::string& label = S().label;
  if (cli::CurrentLanguage() == cli::Language::kJapanese) return label;
  // "45%完了" becomes "45%"; a label without the sign is shown whole.
  const std::size_t sign = label.find('%');
  return sign == std::string::npos ? label : label.substr(0, sign + 1);
}

void Refresh(bool force) {
  State& s = S();
  if (s.dialogEnded) return;
  const std::int64_t key = ActivityKey();
  const bool change = force || !s.drawnOnce || key != s.lastKey || s.labelChanged;
  const SteadyTime now = steady_clock::now();
  if (s.settings.onStatus) {
    if (!change && now - s.lastReport < kReportInterval) return;
  } else if (!cli::terminal::StatusDue(change)) {
    return;
  }
  // A port beyond those given fails to open at once; it is not worth a line.
  if (TryingAPort(CurrentRunActivity()) && PortPath(RunPortIndex()).empty()) return;
  // Stored only once a status is really going out, so a change held back by a return above still
  // counts as one on the next call.
  s.lastKey = key;
  s.labelChanged = false;
  s.lastReport = now;
  s.drawnOnce = true;
  const cli::Status status = CurrentStatus();
  if (s.settings.onStatus) {
    s.settings.onStatus(status, change);
  } else {
    cli::terminal::ShowStatus(status, change);
  }
}

}  // namespace

void Configure(const Settings& settings) {
  // Also drops a pending post and everything watched. Watched() returns a reference into this
  // state, so RunDevice copies a group's findings before it configures the next.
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

const Watch& Watched() {
  return S().watch;
}

cli::Status CurrentStatus() {
  const State& s = S();
  cli::Status status;
  // An empty or reversed range counts as 1, which avoids a division by zero. With 0 to 100 and
  // position 45 the fraction is 0.45.
  const int span = s.barHigh > s.barLow ? s.barHigh - s.barLow : 1;
  status.fraction = static_cast<double>(s.barPos - s.barLow) / span;
  status.percent = PercentLabel();
  const Watch& w = s.watch;
  status.recordsSent = w.recordsSent;
  const cli::ImageLines* lines = s.settings.imageLines;
  if (lines != nullptr) status.recordsTotal = lines->recordsTotal;
  const int attempt = RunPortIndex();
  status.step = CurrentRunActivity();
  // Numbers run over all candidates, not the group: first number 5 and attempt 1 give port 6.
  status.portNumber = s.settings.firstPortNumber + attempt;
  status.portCount = PortCount();
  status.portPath = PortPath(attempt);
  status.secondsWaited = RunSecondsWaitedForCompletion();
  status.activity = cli::ActivityText(status);
  if (CurrentRunActivity() == ACTIVITY_SENDING_RECORDS && lines != nullptr &&
      !lines->bytesAfter.empty()) {
    const SteadyTime now = steady_clock::now();
    status.bytesPerSecond = s.rate.BytesPerSecond(now);
    status.secondsLeft = s.rate.SecondsLeft(now, lines->bytesAfter.back());
  }
  return status;
}

void NoteStage() {
  const RunStage stage = CurrentRunStage();
  Watch& w = S().watch;
  // The end is not recorded as a stage reached, so furthestStage still tells how far the device
  // got; FirmwareReached depends on that.
  if (stage != STAGE_ENDED && stage > w.furthestStage) w.furthestStage = stage;
}

}  // namespace run_view

using run_view::S;

void ViewPostStep(ViewHandle) {
  run_view::Observe();
  run_view::Post(true, WMA_STEP);
}

bool ViewHasProgressBar(ViewHandle) {
  return true;
}

void ViewSetBarPos(ViewHandle, int position) {
  S().barPos = position;
  run_view::Observe();
  // Completion is reached inside a step, a second before the run ends.
  run_view::NoteStage();
}

void ViewSetBarRange(ViewHandle, int low, int high) {
  S().barLow = low;
  S().barHigh = high;
}

void ViewSetBarStep(ViewHandle, int) {}

void ViewSetPercentText(ViewHandle, const char* text) {
  S().label = text;
  S().labelChanged = true;
}

void ViewUpdate(ViewHandle) {
  run_view::Observe();
  run_view::Refresh(false);
}

void ViewEndDialog(ViewHandle) {
  run_view::Observe();
  // Draws the last status once; after ViewShowError the dialog has already ended and nothing is
  // drawn again.
  if (!S().dialogEnded) run_view::Refresh(true);
  S().dialogEnded = true;
  cli::terminal::CloseLine();
}

void ViewPostToMain(unsigned message) {
  run_view::Post(false, message);
}

void ViewShowError(ViewHandle, const char*, const char*) {
  // The only message of the run is the one of no device; the front end shows it once every
  // port given has been tried.
  run_view::Observe();
  // Has to precede dialogEnded, which makes Refresh return at once.
  run_view::Refresh(true);
  S().dialogEnded = true;
  // RunDevice reads this to go on to the next group of ports.
  S().watch.noDevice = true;
  cli::terminal::CloseLine();
}
