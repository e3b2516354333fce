// A DeckView that keeps what a deck and its track told it, shared by the tests
// that need a deck view. Positions may come from the playback thread, so every
// call is recorded under a lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/deck_view.h"

class RecordingView : public DeckView {
 public:
  struct State {
    int resets = 0;
    int32_t cue[kCueMarks] = {-1, -1, -1};
    int32_t loopIn = -1, loopOut = -1;
    std::vector<int32_t> positions;  // every SetPlayPosition without glide, in order
  };

  void Reset() override {
    std::lock_guard<std::mutex> hold(mutex_);
    const int resets = state_.resets + 1;
    state_ = State{};
    state_.resets = resets;
  }
  void SetPlayPosition(int32_t ms, bool glide) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!glide) state_.positions.push_back(ms);
  }
  void SetCueMark(int index, int32_t ms) override { Cue(index, ms); }
  void ClearCueMark(int index) override { Cue(index, -1); }
  void SetLoopInMark(int32_t ms) override {
    std::lock_guard<std::mutex> hold(mutex_);
    state_.loopIn = ms;
  }
  void SetLoopOutMark(int32_t ms) override {
    std::lock_guard<std::mutex> hold(mutex_);
    state_.loopOut = ms;
  }
  void ClearLoopMarks() override {
    std::lock_guard<std::mutex> hold(mutex_);
    state_.loopIn = state_.loopOut = -1;
  }

  State Snapshot() {
    std::lock_guard<std::mutex> hold(mutex_);
    return state_;
  }

 private:
  void Cue(int index, int32_t ms) {
    if (index < 0 || index >= kCueMarks) return;
    std::lock_guard<std::mutex> hold(mutex_);
    state_.cue[index] = ms;
  }
  std::mutex mutex_;
  State state_;
};
