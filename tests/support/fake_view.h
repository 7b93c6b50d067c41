// Recording view for unit tests: every call the run makes of its window, in order, plus the
// messages it posts, so tests can drive the run one posted step at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/view.h"

namespace fake_view {

enum class Kind {
  kPostStep,
  kSetBarPos,
  kSetBarRange,
  kSetBarStep,
  kSetPercentText,
  kUpdate,
  kEndDialog,
  kPostToMain,
  kShowError,
};

struct Event {
  Kind kind;
  int a = 0;            // bar position, range low, step, main message
  int b = 0;            // range high
  std::string text;     // label text, message box text
  std::string caption;  // message box caption
  ViewHandle dialog = nullptr;
};

// Forgets every event, posted message and setting.
void Reset();

const std::vector<Event>& Events();
// The events without the repaints, which the busy waits produce by the thousand.
std::vector<Event> EventsWithoutUpdates();
int UpdateCount();

std::vector<int> BarPositions();
std::vector<std::string> LabelTexts();
std::vector<unsigned> MainPosts();

// ViewHasProgressBar answers false this many times before it answers true.
void SetBarMissingFor(int calls);
int BarQueries();

// Called from inside ViewUpdate / ViewShowError (after recording), e.g. to move a fake clock or
// let a scripted device speak.
void SetOnUpdate(std::function<void()> hook);
void SetOnShowError(std::function<void()> hook);

// WMA_STEP posts not yet taken by the test's loop.
int PendingSteps();
// Takes one pending WMA_STEP; false when none is pending.
bool TakeStep();

}  // namespace fake_view
