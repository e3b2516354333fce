// Names the console's screen in a screenshot by its background: each screen
// is drawn on a full-screen bitmap of the skin (the skin table says which is
// which), and most of that bitmap stays visible around the screen's objects.
//
// Thread: one owner thread.
#pragma once

#include <string>
#include <vector>

#include "platform/picture.h"

// The name of the splash's background.
inline constexpr char kSplashName[] = "splash";

class ScreenNames {
 public:
  // Reads the full-screen bitmaps of the skin in `skinFolder`.
  explicit ScreenNames(const std::string& skinFolder);

  // Returns: "deck screen", "waveform screen", "browser screen" or "splash"
  // (the start-up picture, also behind the shutdown screen); "" when no
  // background shows clearly more than the others.
  std::string Name(const platform::Bitmap& screenshot) const;

 private:
  struct Background {
    std::string name;
    std::vector<uint16_t> pixels;  // as the display holds them, 5-6-5
  };
  std::vector<Background> backgrounds_;
};
