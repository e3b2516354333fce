// Follows a render session through the lines its two programs print: places
// the surface's time line against the recorded mix (both programs log on the
// host clock), and tells the session as a story for a person: the script's
// own words, the controls sent, the lamps that changed (a blinking lamp once)
// and the screens shown.
//
// Thread: one owner thread.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RenderStory {
 public:
  // `story`: where the story goes (null: none). `mixPath`: the recording the
  // console makes, as given to it. `timeScale`: console time per host time.
  RenderStory(std::FILE* story, std::string mixPath, double timeScale);

  // One line of surface-sim (run with --timestamps), one of tavrel.
  void SurfaceLine(const std::string& line);
  void ConsoleLine(const std::string& line);
  // The screen seen in a new screenshot; told when it differs from the last.
  void Screen(const std::string& name, const std::string& file);
  // Tells what is still held back (controls or lamps of the last moment).
  void Flush();

  // Whether both programs told where they start on the host clock.
  bool Placed() const { return surfaceOriginMs_ >= 0 && mixStartMs_ >= 0; }
  // The surface's time (its timestamps) at which the recording starts.
  double MixStartSurfaceMs() const { return mixStartMs_ - surfaceOriginMs_; }
  // The surface's time at which the script started (-1 before).
  double ScriptStartSurfaceMs() const { return scriptStartMs_; }
  // The times the recording fell behind console time, and by how much in all (host ms).
  int Lags() const { return static_cast<int>(lagsMs_.size()); }
  double LagMs() const;

 private:
  enum class Pending { None, Controls, Lamps };
  struct Lamp {
    double changedMs = -1e9;  // its last change that followed no control
    bool blinking = false;
    std::string state;  // "on" or "off"
  };

  void Tell(double surfaceMs, const std::string& text);
  void Hold(Pending kind, double surfaceMs, const std::string& item);
  void LampChange(double surfaceMs, const std::string& lamp, const std::string& change);
  // Tells of the lamps that blinked and have not changed for a while by `surfaceMs`.
  void EndBlinks(double surfaceMs);

  std::FILE* story_;
  const std::string mixPath_;
  const double timeScale_;
  double surfaceOriginMs_ = -1;  // host clock
  double mixStartMs_ = -1;       // host clock
  double scriptStartMs_ = -1;    // surface time
  std::vector<double> lagsMs_;
  double lastControlMs_ = -1e9;  // surface time
  std::map<std::string, Lamp> lamps_;
  std::string screen_;
  Pending pending_ = Pending::None;
  double pendingMs_ = 0;
  std::vector<std::string> pendingItems_;
};
