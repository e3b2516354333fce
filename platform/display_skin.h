// Skin bitmaps: the console's pictures by numeric id, one "<id>.png" per id in a
// skin folder. The default skin is the one our generator writes at build time
// (skin/); another folder is chosen with --skin DIR.
//
// Every skin file is outside input: a missing, damaged or oversized file is
// "no bitmap", with a debug line. Thread: any.
#pragma once

#include <optional>
#include <string>

#include "platform/picture.h"

namespace platform {

// Skin images are at most a screen or a sprite sheet; 2048 x 2048 leaves room.
constexpr int64_t kMaxSkinPixels = int64_t{2048} * 2048;

class SkinFolder {
 public:
  explicit SkinFolder(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  // Returns: the bitmap of `id`, or nullopt when the file is missing or unreadable.
  std::optional<Bitmap> Load(int id) const;

 private:
  std::string path_;
};

// --skin DIR when given, otherwise the generated skin next to the program:
// <folder of the executable>/../skin in a build, <prefix>/share/tavrel/skin
// once installed.
std::string DefaultSkinPath();
// The folder behind DefaultSkinPath(), made once.
const SkinFolder& DefaultSkin();

}  // namespace platform
