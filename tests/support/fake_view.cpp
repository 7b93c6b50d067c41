/*
 * Stands in for the dialog functions by recording what they are asked to do. Most view calls
 * append an Event to one shared list, which tests read whole or through filters that pick out one
 * kind. Posted steps are only counted, and nothing runs them until the test takes them one at a
 * time. Hooks let a test act in the middle of an update or an error message.
 */
#include "tests/support/fake_view.h"

#include <utility>

namespace fake_view {
namespace {

struct State {
  std::vector<Event> events;
  int updates = 0;
  int barMissing = 0;
  int barQueries = 0;
  int pendingSteps = 0;
  std::function<void()> onUpdate;
  std::function<void()> onShowError;
};

State& S() {
  static State state;
  return state;
}

void Record(Event event) {
  S().events.push_back(std::move(event));
}

}  // namespace

// Replaces the whole state, hooks included, so hooks must be set after this call.
void Reset() {
  S() = State{};
}

const std::vector<Event>& Events() {
  return S().events;
}

// Leaves out the repaints, so a test can compare the order of the other events without depending
// on how often the view was updated.
std::vector<Event> EventsWithoutUpdates() {
  std::vector<Event> out;
  for (const Event& e : S().events) {
    if (e.kind != Kind::kUpdate) out.push_back(e);
  }
  return out;
}

int UpdateCount() {
  return S().updates;
}

std::vector<int> BarPositions() {
  std::vector<int> out;
  for (const Event& e : S().events) {
    if (e.kind == Kind::kSetBarPos) out.push_back(e.a);
  }
  return out;
}

std::vector<std::string> LabelTexts() {
  std::vector<std::string> out;
  for (const Event& e : S().events) {
    if (e.kind == Kind::kSetPercentText) out.push_back(e.text);
  }
  return out;
}

std::vector<unsigned> MainPosts() {
  std::vector<unsigned> out;
  for (const Event& e : S().events) {
    if (e.kind == Kind::kPostToMain) out.push_back(static_cast<unsigned>(e.a));
  }
  return out;
}

void SetBarMissingFor(int calls) {
  S().barMissing = calls;
}
int BarQueries() {
  return S().barQueries;
}
void SetOnUpdate(std::function<void()> hook) {
  S().onUpdate = std::move(hook);
}
void SetOnShowError(std::function<void()> hook) {
  S().onShowError = std::move(hook);
}
int PendingSteps() {
  return S().pendingSteps;
}

// Uses up one posted step and tells whether there was one, so a test can loop on it and run its
// step handler until none is left.
bool TakeStep() {
  if (S().pendingSteps == 0) return false;
  --S().pendingSteps;
  return true;
}

}  // namespace fake_view

using fake_view::Event;
using fake_view::Kind;

void ViewPostStep(ViewHandle dialog) {
  fake_view::Record({Kind::kPostStep, 0, 0, {}, {}, dialog});
  ++fake_view::S().pendingSteps;
}

bool ViewHasProgressBar(ViewHandle) {
  auto& s = fake_view::S();
  ++s.barQueries;
  // With a setting of 2, the queries answer false, false, then true from there on. Each query
  // counts in BarQueries(), whatever the answer.
  if (s.barMissing > 0) {
    --s.barMissing;
    return false;
  }
  return true;
}

void ViewSetBarPos(ViewHandle dialog, int position) {
  fake_view::Record({Kind::kSetBarPos, position, 0, {}, {}, dialog});
}

void ViewSetBarRange(ViewHandle dialog, int low, int high) {
  fake_view::Record({Kind::kSetBarRange, low, high, {}, {}, dialog});
}

void ViewSetBarStep(ViewHandle dialog, int step) {
  fake_view::Record({Kind::kSetBarStep, step, 0, {}, {}, dialog});
}

void ViewSetPercentText(ViewHandle dialog, const char* text) {
  fake_view::Record({Kind::kSetPercentText, 0, 0, text, {}, dialog});
}

void ViewUpdate(ViewHandle dialog) {
  fake_view::Record({Kind::kUpdate, 0, 0, {}, {}, dialog});
  // The event and the count are in place before the hook runs, so the hook already sees this
  // update.
  ++fake_view::S().updates;
  if (fake_view::S().onUpdate) fake_view::S().onUpdate();
}

void ViewEndDialog(ViewHandle dialog) {
  fake_view::Record({Kind::kEndDialog, 0, 0, {}, {}, dialog});
}

void ViewPostToMain(unsigned message) {
  fake_view::Record({Kind::kPostToMain, static_cast<int>(message), 0, {}, {}, nullptr});
}

void ViewShowError(ViewHandle dialog, const char* text, const char* caption) {
  fake_view::Record({Kind::kShowError, 0, 0, text, caption, dialog});
  // The hook runs before this function returns, so a test can act while the caller is still
  // waiting on the message.
  if (fake_view::S().onShowError) fake_view::S().onShowError();
}
