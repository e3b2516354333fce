/*
 * Recognises the skin picture behind a screenshot by counting, for each full-screen background,
 * the pixels that are equal at the same position. The constructor loads the backgrounds once and
 * keeps them in 5-6-5; Name converts the screenshot the same way, so both sides lose the same
 * colour detail before they are compared.
 */
#include "tools/tavrel-tool/screen_names.h"

#include <algorithm>

#include "platform/display.h"
#include "platform/display_skin.h"
#include "skin/skin_table.h"

namespace {

// The browser's list covers all but a fifth of its background; another
// screen's background matches a tenth of a picture by chance (dark areas).
constexpr double kLeastShare = 0.15;
constexpr double kLeastLead = 1.5;  // times the next best

// "deck screen background" -> "deck screen"; "splash: a record on black" -> "splash".
std::string ScreenName(const char* what) {
  std::string name = what;
  name = name.substr(0, name.find(':'));
  const std::string suffix = " background";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return name;
}

}  // namespace

ScreenNames::ScreenNames(const std::string& skinFolder) {
  const platform::SkinFolder skin(skinFolder);
  for (const skin::SkinBitmap& entry : skin::SkinBitmaps()) {
    if (entry.width != platform::kScreenWidth || entry.height != platform::kScreenHeight) continue;
    const std::optional<platform::Bitmap> bitmap = skin.Load(entry.id);
    // A bitmap that is missing or not of the listed size is left out, so the kept backgrounds
    // match the one screenshot size that Name accepts.
    if (!bitmap || bitmap->width != entry.width || bitmap->height != entry.height) continue;
    Background b{ScreenName(entry.what), {}};
    b.pixels.reserve(bitmap->pixels.size());
    for (uint32_t colour : bitmap->pixels) b.pixels.push_back(platform::ColourTo565(colour));
    backgrounds_.push_back(std::move(b));
  }
}

std::string ScreenNames::Name(const platform::Bitmap& screenshot) const {
  if (screenshot.width != platform::kScreenWidth || screenshot.height != platform::kScreenHeight) return {};
  std::string best;
  size_t bestCount = 0, nextCount = 0;
  for (const Background& b : backgrounds_) {
    size_t count = 0;
    for (size_t i = 0; i < b.pixels.size(); ++i) count += platform::ColourTo565(screenshot.pixels[i]) == b.pixels[i];
    if (count > bestCount) {
      nextCount = bestCount;
      bestCount = count;
      best = b.name;
    } else {
      // A tie lands here too, so two equally good backgrounds fail the lead test below and give no
      // name.
      nextCount = std::max(nextCount, count);
    }
  }
  // Of 100000 pixels the best must match 15000; with a runner-up at 12000 it needs 18000.
  const bool clear = bestCount >= kLeastShare * static_cast<double>(screenshot.pixels.size()) &&
                     bestCount >= kLeastLead * static_cast<double>(nextCount);
  return clear ? best : std::string();
}
