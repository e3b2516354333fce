#include "platform/display_skin.h"

#include <filesystem>
#include <system_error>

#include "platform/debug_log.h"
#include "platform/options.h"

namespace platform {

std::optional<Bitmap> SkinFolder::Load(int id) const {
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
  if (error) return "skin";
  return (exe.parent_path().parent_path() / "skin").string();
}

const SkinFolder& DefaultSkin() {
  static const SkinFolder folder(DefaultSkinPath());
  return folder;
}

}  // namespace platform
