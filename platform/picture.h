// Picture decoding and encoding: PNG and JPEG bytes to 24-bit bitmaps (skin
// images, cover art), covers scaled to 60x60 RGB 5-6-5, and PNG writing for
// screenshots and the skin generator.
//
// Every input here is outside data: damage, truncation, unknown formats and
// declared sizes beyond the caps give "no picture" (nullopt / false), never a
// crash, and no allocation is sized from a header before the cap is checked.
// Thread: any; the functions keep no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A decoded picture: row-major pixels in 0x00BBGGRR form.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// 16 M pixels = 64 MiB decoded: far beyond any skin image or cover, far below
// what a hostile header could ask for.
constexpr int64_t kMaxPicturePixels = int64_t{4096} * 4096;
constexpr int kCoverSide = 60;

// PNG or JPEG, told apart by their signatures.
std::optional<Bitmap> DecodePicture(const uint8_t* data, size_t size, int64_t maxPixels = kMaxPicturePixels);
std::optional<Bitmap> ReadPictureFile(const std::string& path, int64_t maxPixels = kMaxPicturePixels);

// Cover art: decode and scale bilinearly to kCoverSide x kCoverSide 5-6-5 pixels.
// A large JPEG is decoded at 1/2, 1/4 or 1/8 size first (never below 60 pixels),
// so a cover costs little whatever its size.
// Returns: false ("no picture") on any failure; `out` is untouched then.
bool DecodeCover(const uint8_t* data, size_t size, uint16_t out[kCoverSide * kCoverSide]);

// Bilinear scale of a bitmap to width x height (both >= 1).
Bitmap ScaleBilinear(const Bitmap& source, int width, int height);

// Writes 24-bit RGB PNG. Returns: false with *error set.
bool WritePngFile(const std::string& path, const Bitmap& bitmap, std::string* error);

}  // namespace platform
