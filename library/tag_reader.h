// TagReader: reads the tags of each newly loaded track (title, artist and the
// cover, decoded and scaled) on a thread of its own, so that a tag of many
// megabytes or a large cover picture never holds the UI thread.
//
// A load asks for its track's tags and gets a ticket; when they are read the
// reader posts WM_TAGS_READY (wParam: the deck's side 0-1, lParam: the ticket)
// and the UI thread takes them with that ticket. A ticket that is no longer the
// side's latest (another track was loaded meanwhile) takes nothing, so a late
// notice never shows one track's tags over another's.
//
// Thread: Request, Take and Forget on the UI thread; the reading on the
// reader's own thread. The lock is held only to copy a request or a result.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "common/messages.h"
#include "common/wide_string.h"
#include "common/worker_thread.h"
#include "library/track_tags.h"
#include "platform/sync.h"

namespace library {

class TagReader {
 public:
  static constexpr int kSides = 2;

  // `poster` (may be null: nothing is told) receives WM_TAGS_READY.
  explicit TagReader(MessagePoster* poster);
  ~TagReader();  // ends the thread; a read under way is finished first
  TagReader(const TagReader&) = delete;
  TagReader& operator=(const TagReader&) = delete;

  // Asks for the tags of `devicePath` for `side`; an earlier request of the side
  // that was not read yet is dropped. Returns: the ticket of this request.
  uint32_t Request(int side, const WideString& devicePath);
  // Returns: the tags of the side's latest request when `ticket` is that
  // request and it has been read; nothing otherwise.
  std::optional<TrackTags> Take(int side, uint32_t ticket);
  // The side's request (read or not) is forgotten: nothing of it is taken.
  void Forget(int side);

 private:
  class Thread;
  struct Slot {
    uint32_t ticket = 0;  // the latest request; 0 = none
    WideString path;
    bool pending = false;  // asked for, not yet read
    std::optional<TrackTags> tags;
  };
  // One read, if any side is pending. Returns: false when none was.
  bool ReadOne();

  MessagePoster* const poster_;
  std::mutex mutex_;  // slots_ and nextTicket_
  Slot slots_[kSides];
  uint32_t nextTicket_ = 0;
  platform::AutoResetEvent wake_;
  WorkerPtr<Thread> thread_;  // last: joined first
};

}  // namespace library
