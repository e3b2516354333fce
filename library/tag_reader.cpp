/*
 * Each side has one slot that carries a request to the reading thread and its result back. Request
 * fills the slot and wakes the thread, ReadOne reads the file outside the lock, and Take collects
 * the result. The ticket in the slot ties the steps together: once it changes, a read still under
 * way is discarded.
 */
#include "library/tag_reader.h"

namespace library {

class TagReader::Thread : public WorkerThread {
 public:
  explicit Thread(TagReader& reader) : reader_(reader) {}
  void Run() override {
    while (AwaitPass()) {
      // Sleeps only when no slot is pending, so requests for both sides are served after a single
      // wake-up.
      if (!reader_.ReadOne()) reader_.wake_.Wait();
    }
  }

 private:
  TagReader& reader_;
};

TagReader::TagReader(MessagePoster* poster) : poster_(poster) {
  thread_ = StartWorker<Thread>(WorkerThread::StartMode::Running, *this);
}

TagReader::~TagReader() {
  thread_->RequestStop();
  wake_.Signal();
  thread_.reset();
}

uint32_t TagReader::Request(int side, const WideString& devicePath) {
  if (side < 0 || side >= kSides) return 0;
  uint32_t ticket = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // After 0xFFFFFFFF the increment wraps to 0 and is repeated, giving 1.
    if (++nextTicket_ == 0) ++nextTicket_;  // 0 names no request
    ticket = nextTicket_;
    slots_[side] = Slot{ticket, devicePath, true, std::nullopt};
  }
  wake_.Signal();
  return ticket;
}

std::optional<TrackTags> TagReader::Take(int side, uint32_t ticket) {
  if (side < 0 || side >= kSides || ticket == 0) return std::nullopt;
  std::lock_guard<std::mutex> hold(mutex_);
  Slot& slot = slots_[side];
  if (slot.ticket != ticket || !slot.tags) return std::nullopt;
  std::optional<TrackTags> tags = std::move(slot.tags);
  // Moving from an optional leaves it engaged, so it is reset here; a second Take with the same
  // ticket then gets nothing.
  slot.tags.reset();
  return tags;
}

void TagReader::Forget(int side) {
  if (side < 0 || side >= kSides) return;
  std::lock_guard<std::mutex> hold(mutex_);
  // The ticket becomes 0, so a read in progress no longer matches and its result is dropped.
  slots_[side] = Slot{};
}

// Returns true for a stale read too, so the thread looks for the newer request before it sleeps.
bool TagReader::ReadOne() {
  int side = -1;
  uint32_t ticket = 0;
  WideString path;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (int i = 0; i < kSides && side < 0; ++i) {
      if (!slots_[i].pending) continue;
      side = i;
      ticket = slots_[i].ticket;
      path = slots_[i].path;
      // Cleared before the read, so a request arriving during it sets the flag again and is not
      // lost.
      slots_[i].pending = false;
    }
  }
  if (side < 0) return false;
  TrackTags tags = ReadTags(path.View());  // the file and the picture, without the lock
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A newer request of the side (or a Forget) came meanwhile: this read is stale.
    if (slots_[side].ticket != ticket) return true;
    slots_[side].tags = std::move(tags);
  }
  if (poster_ != nullptr) poster_->Post(WM_TAGS_READY, side, ticket);
  return true;
}

}  // namespace library
