/*
 * Turns a numeric id into a PNG path in one folder and decodes the file anew on every Load,
 * without caching.
 */
#include "platform/display_skin.h"

#include <filesystem>
#include <system_error>

#include "platform/debug_log.h"
#include "platform/options.h"

namespace platform {

std::optional<Bitmap> SkinFolder::Load(int id) const {
  // Ids of zero or below give no bitmap, without a debug line.
  if (id <= 0) return std::nullopt;
  const std::string file = path_ + "/" + std::to_string(id) + ".png";
  std::optional<Bitmap> bitmap = ReadPictureFile(file, kMaxSkinPixels);
  if (!bitmap) DebugLine(LogLevel::Debug, "skin: no usable bitmap %d in %s", id, path_.c_str());
  return bitmap;
}

std::string DefaultSkinPath() {
  if (!CurrentOptions().skinDir.empty()) return CurrentOptions().skinDir;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without the executable's path, fall back to a folder relative to the working directory.
  if (error) return "skin";
  // A build keeps the skin beside its bin/ folder; an installed program has
  // it under the prefix's share/ folder.
  const std::filesystem::path top = exe.parent_path().parent_path();
  // For /x/bin/app this tests /x/skin.
  if (std::filesystem::is_directory(top / "skin", error)) return (top / "skin").string();
  return (top / TAVREL_INSTALLED_SKIN_DIR).string();
}

const SkinFolder& DefaultSkin() {
  // The path is worked out on the first call, so options must be set before then; later changes
  // have no effect.
  static const SkinFolder folder(DefaultSkinPath());
  return folder;
}

}  // namespace platform
