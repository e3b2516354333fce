// The bitmaps of the default skin: every id the screens, lists, waveform views
// and covers use, with its size and colour key. One table, read by the skin
// generator (which draws each entry) and by the skin check test.
#pragma once

#include <cstdint>
#include <span>

namespace skin {

// The colour the image uses for its transparent (or "no key") parts.
enum class Key { None, Magenta, Red, Black };

struct SkinBitmap {
  int id;
  int width;
  int height;
  Key key;
  const char* what;
};

std::span<const SkinBitmap> SkinBitmaps();
// Returns: the entry of `id`, or null.
const SkinBitmap* FindSkinBitmap(int id);

}  // namespace skin
