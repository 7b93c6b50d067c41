// The station's watched folder. Its events only say which names to look at; the look comes once
// the folder has been quiet a moment (at the latest a while after the first change), and what
// each name leads to then decides its slot and unit (SlotTable), however the events came: ln -sf
// and udev make a temporary name and rename it over the link, which may be gone before anyone
// looks. It registers its own sources with the loop.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "cli/event_loop/event_loop.h"
#include "cli/station/folder_watch.h"
#include "cli/station/slot.h"
#include "cli/station/slot_table.h"
#include "cli/station/station_lock.h"

namespace cli::station {

class FolderLook {
 public:
  struct Handlers {
    // What the table of slots answered to what the look found.
    std::function<void(const SlotActions& actions, Time now)> apply;
    // The folder itself has gone (removed, moved away, unmounted): true to go on looking at the
    // names already touched, false to stop.
    std::function<bool()> gone;
  };
  FolderLook(EventLoop& loop, Handlers handlers);
  ~FolderLook();
  FolderLook(const FolderLook&) = delete;
  FolderLook& operator=(const FolderLook&) = delete;

  // Takes the folder's lock (one station per folder) and starts its watch; an error text, or
  // empty.
  std::string Open(const std::string& folder);
  // The entries there now go to `apply`, and the folder's events are followed from then on.
  void Start(Time now);
  std::string PathOf(const std::string& name) const { return watch_.PathOf(name); }

 private:
  void Read();
  FolderWatch::Handlers Touching();
  bool Collect();
  void Look();

  EventLoop& loop_;
  Handlers handlers_;
  StationLock lock_;
  FolderWatch watch_;
  SlotTable table_;
  std::set<std::string> touched_;  // names the folder's events touched since the last look
  std::optional<Time> firstTouch_;
  EventLoop::Id watchId_ = 0;
  EventLoop::Id look_ = 0;
  EventLoop::Id moveTimer_ = 0;  // settles an entry moved away (FolderWatch::AwaitsMove)
};

}  // namespace cli::station
