// Test pictures: a two-colour bitmap, and PNG and JPEG bytes encoded with the
// same libraries the console decodes with. Users link JPEG::JPEG.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include "platform/picture.h"

namespace uitest {

// Left half red, right half blue: the scale must keep the halves apart.
inline platform::Bitmap Halves(int w, int h) {
  platform::Bitmap b{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.pixels[static_cast<size_t>(y) * w + x] = x < w / 2 ? 0x0000FF : 0xFF0000;
  return b;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

inline std::vector<uint8_t> Png(const platform::Bitmap& b) {
  // ctest runs this file's tests as parallel processes: each needs its own file.
  const std::string path = testing::TempDir() + "/picture_test_" + std::to_string(getpid()) + ".png";
  std::string error;
  EXPECT_TRUE(platform::WritePngFile(path, b, &error)) << error;
  std::vector<uint8_t> bytes = ReadAll(path);
  std::remove(path.c_str());
  return bytes;
}

// Test fixture pictures are encoded here, with the same library the console decodes with.
inline std::vector<uint8_t> Jpeg(const platform::Bitmap& b, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(b.width);
  c.image_height = static_cast<JDIMENSION>(b.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(b.width) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < b.width; ++x) {
      const uint32_t p = b.pixels[static_cast<size_t>(c.next_scanline) * b.width + x];
      row[3 * x] = p & 0xFF;
      row[3 * x + 1] = (p >> 8) & 0xFF;
      row[3 * x + 2] = (p >> 16) & 0xFF;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

}  // namespace uitest
