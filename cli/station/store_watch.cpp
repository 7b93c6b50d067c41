#include "cli/station/store_watch.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "cli/store/line_store.h"
#include "cli/store/store_texts.h"
#include "cli/terminal/terminal.h"

namespace cli::station {
namespace {

using Clock = EventLoop::Clock;

// The store is checked to be at its path, and what waits for the line counted, this often.
constexpr auto kLook = std::chrono::seconds(1);
// An uploader that ended is started again after this, doubling while it keeps ending soon.
constexpr auto kFirstUploaderRestart = std::chrono::seconds(1);
constexpr auto kLastUploaderRestart = std::chrono::seconds(30);

}  // namespace

StoreWatch::StoreWatch(EventLoop& loop, store::RunStore* store, store::Uploader* uploader,
                       std::function<void(const events::Event&)> emit)
    : loop_(loop),
      store_(store),
      uploader_(store != nullptr ? uploader : nullptr),
      emit_(std::move(emit)),
      uploaderRestart_(kFirstUploaderRestart) {}

void StoreWatch::Start() {
  WatchUploader();
  if (store_ != nullptr) LookAtStore();
}

void StoreWatch::RunEnded() {
  if (uploader_ != nullptr) CountLine(true);
}

void StoreWatch::Finish() {
  if (uploaderWatch_ != 0) ReadUploader();
  if (uploader_ != nullptr) CountLine();
}

void StoreWatch::WatchUploader() {
  if (uploader_ == nullptr || uploader_->Descriptor() < 0) return;
  uploaderStarted_ = Clock::now();
  uploaderWatch_ = loop_.Watch(uploader_->Descriptor(), POLLIN, [this](short) { ReadUploader(); });
}

// The uploader's trouble, said once on stderr, and its end: it is started again.
void StoreWatch::ReadUploader() {
  const std::optional<store::UploaderReport> report = uploader_->Read();
  if (report) {
    if (report->reason != lineReason_) {
      terminal::PrintError("q57tm3dl-cli: " + (report->reason.empty()
                                                   ? store::LineStoreBack()
                                                   : store::LineStoreTrouble(report->reason)));
      lineReason_ = report->reason;
    }
    CountLine();
  }
  if (!uploader_->Ended()) return;
  loop_.Remove(uploaderWatch_);
  uploaderWatch_ = 0;
  const std::string how = uploader_->Collect();
  if (stopping_) return;
  terminal::PrintError("q57tm3dl-cli: " + store::UploaderEnded(how));
  // One that keeps ending soon after its start is started again less and less often.
  if (Clock::now() - uploaderStarted_ > kLastUploaderRestart * 2) {
    uploaderRestart_ = kFirstUploaderRestart;
  }
  loop_.At(Clock::now() + uploaderRestart_, [this] {
    if (stopping_) return;
    if (uploader_->Restart()) {
      WatchUploader();
    } else {
      terminal::PrintError("q57tm3dl-cli: " + store::LineStoreTrouble(std::strerror(errno)));
    }
  });
  uploaderRestart_ = std::min(uploaderRestart_ * 2, std::chrono::seconds(kLastUploaderRestart));
}

// The store still at its path (one moved away is said, and a new one made there), and what waits
// for the line counted.
void StoreWatch::LookAtStore() {
  storeTimer_ = 0;
  std::string error;
  if (store_->FollowPath(&error)) {
    if (error.empty()) {
      terminal::PrintError("q57tm3dl-cli: " + store::StoreMoved(store_->Path()));
    } else if (error != storeFollowError_) {
      terminal::PrintError("q57tm3dl-cli: " + error);
    }
    storeFollowError_ = error;
  }
  if (uploader_ != nullptr) CountLine();
  if (!stopping_) storeTimer_ = loop_.At(Clock::now() + kLook, [this] { LookAtStore(); });
}

// What waits for the line, counted from the outbox itself (whatever the uploader does or fails to
// say), and the runs the line refused, each said once; told when it changed, or always (`tell`).
void StoreWatch::CountLine(bool tell) {
  events::LineStore event;
  event.waiting = store::Waiting(*store_);
  event.setAside = store::SetAside(*store_);
  event.reason = lineReason_;
  if (event.waiting >= 0 && event.setAside >= 0 &&
      (event.waiting != lineShown_.waiting || event.setAside != lineShown_.setAside ||
       event.reason != lineShown_.reason || !lineCounted_ || tell)) {
    SaySetAside();
    lineShown_ = event;
    lineCounted_ = true;
    emit_(event);
  }
}

void StoreWatch::SaySetAside() {
  store::Statement added(store_->database(),
                         "SELECT rowid, run_id, reason FROM set_aside WHERE rowid > ? ORDER BY "
                         "rowid");
  added.Bind(1, std::int64_t{setAsideSaid_});
  while (added.Step()) {
    setAsideSaid_ = added.Integer(0);
    terminal::PrintError("q57tm3dl-cli: " +
                         store::RunSetAside(store_->Path(), added.Text(1), added.Text(2)));
  }
}

}  // namespace cli::station
