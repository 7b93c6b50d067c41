#include "cli/station/folder_look.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "cli/station/port_identity.h"
#include "cli/texts/texts.h"

namespace cli::station {
namespace {

// How long the folder stays quiet before the station looks at what changed, and how long churn
// may put that off.
constexpr auto kFolderQuiet = std::chrono::milliseconds(20);
constexpr auto kFolderLookAtLatest = std::chrono::seconds(1);
// How long an entry moved away waits for the other half of a rename before it counts as gone.
constexpr auto kMoveSettle = std::chrono::milliseconds(500);

}  // namespace

FolderLook::FolderLook(EventLoop& loop, Handlers handlers)
    : loop_(loop), handlers_(std::move(handlers)) {}

FolderLook::~FolderLook() {
  for (const EventLoop::Id id : {watchId_, look_, moveTimer_}) loop_.Remove(id);
}

std::string FolderLook::Open(const std::string& folder) {
  std::string error = LockFolder(folder, &lock_, CurrentLanguage());
  if (error.empty()) error = watch_.Open(folder);
  return error;
}

void FolderLook::Start(Time now) {
  if (watch_.Descriptor() < 0) return;
  watchId_ = loop_.Watch(watch_.Descriptor(), POLLIN, [this](short) { Read(); });
  for (const std::string& name : watch_.Entries()) {
    handlers_.apply(table_.Added(name, TargetOf(watch_.PathOf(name))), now);
  }
}

void FolderLook::Read() {
  if (!Collect()) return;
  if (touched_.empty()) return;
  const Time now = Clock::now();
  if (!firstTouch_) firstTouch_ = now;
  loop_.Remove(look_);
  look_ = loop_.At(std::min(now + kFolderQuiet, *firstTouch_ + kFolderLookAtLatest),
                   [this] { Look(); });
}

// Handlers that only note the names an event touched, in touched_.
FolderWatch::Handlers FolderLook::Touching() {
  const auto touch = [this](const std::string& name) { touched_.insert(name); };
  FolderWatch::Handlers handlers{touch, touch};
  handlers.renamed = [this](const std::string& from, const std::string& to) {
    touched_.insert(from);
    touched_.insert(to);
  };
  handlers.replaced = touch;
  return handlers;
}

// The names the folder's events touched go to touched_; false once the folder has gone and the
// station stops for it.
bool FolderLook::Collect() {
  const bool alive = watch_.Read(Touching());
  loop_.Remove(moveTimer_);
  moveTimer_ = 0;
  if (watch_.AwaitsMove()) {
    // An entry moved away whose other half never came has left the folder: look at it then.
    moveTimer_ = loop_.At(Clock::now() + kMoveSettle, [this] {
      moveTimer_ = 0;
      watch_.Settle(Touching());
      if (!touched_.empty() && look_ == 0) Look();
    });
  }
  return alive || handlers_.gone();
}

void FolderLook::Look() {
  look_ = 0;
  firstTouch_.reset();
  if (!Collect()) return;
  std::vector<SlotTable::Sighting> seen;
  for (const std::string& name : touched_) {
    const std::string path = watch_.PathOf(name);
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) {
      seen.push_back({name, std::nullopt});
    } else {
      seen.push_back({name, TargetOf(path)});
    }
  }
  touched_.clear();
  const Time now = Clock::now();
  SlotTable::Looked looked = table_.Look(seen);
  handlers_.apply(looked.actions, now);
  if (looked.again.empty()) return;
  touched_.insert(looked.again.begin(), looked.again.end());
  firstTouch_ = now;
  look_ = loop_.At(now + kFolderQuiet, [this] { Look(); });
}

}  // namespace cli::station
