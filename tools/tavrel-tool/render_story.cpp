/*
 * Turns the output of two programs into one story. SurfaceLine reads a timestamped line, first
 * ends the blinks that have run out, then tells, holds or ignores the line. Hold gathers the
 * controls or the lamp changes of one moment, and Flush hands the group to Tell. ConsoleLine and
 * Screen carry no surface time, so they flush what is held before they tell, which keeps the story
 * in order of arrival. Call Flush after the last line, or the last group stays untold.
 */
#include "tools/tavrel-tool/render_story.h"

#include <cstdlib>
#include <numeric>
#include <utility>

#include "platform/audio_sink.h"
#include "tools/surface-sim/output.h"

namespace {

// Lines of one moment (a control and the lamps it switched) are told together.
constexpr double kMomentMs = 30;
// A lamp that changes this long after the last control changed by itself (a
// notice, or blinking); one that does so twice within kBlinkMs blinks.
constexpr double kOwnChangeMs = 150;
constexpr double kBlinkMs = 1200;
constexpr const char kConsolePrefix[] = "tavrel: ";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The number after `words` in `line`; -1 when `words` is not there.
double NumberAfter(const std::string& line, const char* words) {
  const size_t at = line.find(words);
  return at == std::string::npos ? -1 : std::strtod(line.c_str() + at + std::string(words).size(), nullptr);
}

}  // namespace

RenderStory::RenderStory(std::FILE* story, std::string mixPath, double timeScale)
    : story_(story), mixPath_(std::move(mixPath)), timeScale_(timeScale) {}

double RenderStory::LagMs() const { return std::accumulate(lagsMs_.begin(), lagsMs_.end(), 0.0); }

void RenderStory::Tell(double surfaceMs, const std::string& text) {
  if (story_ == nullptr) return;
  // With a script start of 2000 ms and a scale of 2, surface time 5000 is told as 6.0 s. Before
  // the start, or for a negative time, the line goes out without a time.
  if (scriptStartMs_ < 0 || surfaceMs < 0) {
    std::fprintf(story_, "          %s\n", text.c_str());
  } else {
    std::fprintf(story_, "%7.1f s  %s\n", (surfaceMs - scriptStartMs_) * timeScale_ / 1000, text.c_str());
  }
  std::fflush(story_);
}

void RenderStory::Flush() {
  if (pending_ == Pending::None) return;
  std::string text = pending_ == Pending::Controls ? "  surface: " : "  lamps: ";
  for (size_t i = 0; i < pendingItems_.size(); ++i) text += (i ? ", " : "") + pendingItems_[i];
  pending_ = Pending::None;
  pendingItems_.clear();
  Tell(pendingMs_, text);
}

void RenderStory::Hold(Pending kind, double surfaceMs, const std::string& item) {
  // The window runs from the group's first item, not its latest: items at 100, 120 and 131 ms make
  // two groups, since 131 - 100 exceeds 30.
  if (pending_ != kind || surfaceMs - pendingMs_ > kMomentMs) Flush();
  if (pending_ == Pending::None) pendingMs_ = surfaceMs;
  pending_ = kind;
  pendingItems_.push_back(item);
}

// With no control near, changes of one lamp at 1000, 1500 and 2000 ms are told as a plain change,
// then as "blinks", then not at all.
void RenderStory::LampChange(double surfaceMs, const std::string& lamp, const std::string& change) {
  Lamp& l = lamps_[lamp];
  const bool again = surfaceMs - l.changedMs < kBlinkMs;
  // Stored even while a blink is passed over in silence, because EndBlinks tells the state the
  // lamp came to rest in.
  l.state = change;
  if (l.blinking && again) {  // a control in between does not stop a blink
    l.changedMs = surfaceMs;
    return;
  }
  if (surfaceMs - lastControlMs_ <= kOwnChangeMs) {
    l.blinking = false;
    l.changedMs = -1e9;  // a control's answer starts no blink
    Hold(Pending::Lamps, surfaceMs, lamp + " " + change);
    return;
  }
  l.changedMs = surfaceMs;
  l.blinking = again;
  Hold(Pending::Lamps, surfaceMs, lamp + (again ? " blinks" : " " + change));
}

void RenderStory::EndBlinks(double surfaceMs) {
  for (auto& [name, l] : lamps_) {
    // The same limit as in LampChange: a gap of exactly 1200 ms ends the blink here, and the
    // change that follows is told as a new one.
    if (!l.blinking || surfaceMs - l.changedMs < kBlinkMs) continue;
    l.blinking = false;
    Hold(Pending::Lamps, surfaceMs, name + " has stopped blinking, " + l.state);  // told in order, a little late
  }
}

void RenderStory::SurfaceLine(const std::string& line) {
  double ms = -1;
  const size_t close = line.find("] ");
  if (line.empty() || line[0] != '[' || close == std::string::npos) return;
  ms = std::strtod(line.c_str() + 1, nullptr);
  EndBlinks(ms);
  const std::string text = line.substr(close + 2);
  if (surfaceOriginMs_ < 0) surfaceOriginMs_ = NumberAfter(text, surface_sim::kClockOriginText);
  if (StartsWith(text, surface_sim::kConnectedText) && scriptStartMs_ < 0) {
    // Flushed before the start is set, so lamps held from before it are told without a time
    // instead of with a negative one.
    Flush();
    scriptStartMs_ = ms;
    Tell(ms, "The console greeted the surface; the script starts.");
  } else if (StartsWith(text, surface_sim::kSayPrefix)) {
    Flush();
    Tell(ms, text.substr(std::string(surface_sim::kSayPrefix).size()));
  } else if (StartsWith(text, surface_sim::kSentPrefix)) {
    // "tx 55 33 22 ff  BUTTON_A play": the readable form follows two blanks.
    const size_t label = text.find("  ");
    lastControlMs_ = ms;
    Hold(Pending::Controls, ms, label == std::string::npos ? text : text.substr(label + 2));
  } else if (StartsWith(text, surface_sim::kLampPrefix)) {
    // "lamp A play on"
    const size_t last = text.rfind(' ');
    const size_t from = std::string(surface_sim::kLampPrefix).size();
    LampChange(ms, text.substr(from, last - from), text.substr(last + 1));
  }
}

void RenderStory::ConsoleLine(const std::string& line) {
  const std::string text = StartsWith(line, kConsolePrefix) ? line.substr(std::string(kConsolePrefix).size()) : line;
  const std::string recording = std::string(platform::kRecordingLog) + mixPath_;
  if (StartsWith(text, recording.c_str())) {
    const double start = NumberAfter(text, platform::kRecordingStartLog);
    if (start >= 0 && mixStartMs_ < 0) mixStartMs_ = start;
    const double lag = text.find(platform::kRecordingLagAtLog) == std::string::npos
                           ? -1
                           : NumberAfter(text, platform::kRecordingLagLog);
    if (lag >= 0) lagsMs_.push_back(lag);
    if (lag < 0) return;  // the start is for placing, not for telling
  }
  Flush();
  Tell(-1, "  console: " + text);
}

void RenderStory::Screen(const std::string& name, const std::string& file) {
  // screen_ starts empty, so an unknown screen is not told until a known one has been seen.
  if (name == screen_) return;
  screen_ = name;
  Flush();
  Tell(-1, "  screen: " + (name.empty() ? std::string("(not a known screen)") : name) + " (" + file + ")");
}
