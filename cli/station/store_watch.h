// The station's store and the line's, watched from the station's loop: the store still at its
// path (one moved away is said, and a new one made there), the uploader's trouble said once and
// its end followed by a restart that waits longer each time it keeps ending, and what waits for
// the line counted from the outbox itself, each run the line refused said once. It registers its
// own sources with the loop and tells what it finds as events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "cli/event_loop/event_loop.h"
#include "cli/events/events.h"
#include "cli/store/run_store.h"
#include "cli/store/uploader.h"

namespace cli::station {

class StoreWatch {
 public:
  // `store` null: nothing is watched; `uploader` null: no line.
  StoreWatch(EventLoop& loop, store::RunStore* store, store::Uploader* uploader,
             std::function<void(const events::Event&)> emit);

  void Start();
  // A run ended: what waits for the line is told again, even when unchanged.
  void RunEnded();
  // The station stops: no uploader is started again, no more looks at the store.
  void Stopping() { stopping_ = true; }
  // At the end: the uploader's last words read, and what waits for the line told.
  void Finish();

 private:
  void WatchUploader();
  void ReadUploader();
  void LookAtStore();
  void CountLine(bool tell = false);
  void SaySetAside();

  EventLoop& loop_;
  store::RunStore* store_;
  store::Uploader* uploader_;
  std::function<void(const events::Event&)> emit_;
  bool stopping_ = false;
  EventLoop::Id uploaderWatch_ = 0;
  EventLoop::Id storeTimer_ = 0;
  std::string storeFollowError_;  // why a new store at the path could not be opened
  EventLoop::Time uploaderStarted_{};
  std::chrono::seconds uploaderRestart_;
  std::string lineReason_;       // the line's trouble last said
  events::LineStore lineShown_;  // what was told last of the line
  bool lineCounted_ = false;
  std::int64_t setAsideSaid_ = 0;  // the set_aside rows said so far
};

}  // namespace cli::station
