#include "tools/linetest/main_loop_inbox.h"

#include <utility>

namespace linetest {

MainLoopInbox::MainLoopInbox(Deliver deliver, GMainContext* context)
    : deliver_(std::move(deliver)), context_(context) {}

MainLoopInbox::~MainLoopInbox() { TakePending(); }

void MainLoopInbox::Post(const uint8_t* bytes, size_t count) {
  std::lock_guard lock(mutex_);
  pending_.insert(pending_.end(), bytes, bytes + count);
  if (source_ != nullptr) return;  // the scheduled delivery takes these too
  // Idle priority: redraws and input come first while bytes stream in.
  source_ = g_idle_source_new();
  g_source_set_callback(source_, &MainLoopInbox::Dispatch, this, nullptr);
  g_source_attach(source_, context_);
}

void MainLoopInbox::Flush() {
  const std::vector<uint8_t> bytes = TakePending();
  if (!bytes.empty()) deliver_(bytes.data(), bytes.size());
}

gboolean MainLoopInbox::Dispatch(gpointer self) {
  static_cast<MainLoopInbox*>(self)->Flush();
  return G_SOURCE_REMOVE;
}

std::vector<uint8_t> MainLoopInbox::TakePending() {
  std::lock_guard lock(mutex_);
  if (source_ != nullptr) {
    // Destroying the source from its own dispatch is allowed and ends it.
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
  return std::exchange(pending_, {});
}

}  // namespace linetest
