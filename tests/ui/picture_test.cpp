// Cover pictures and skin files: PNG and JPEG decoding, the 60x60 scale, and
// refusal of damaged, truncated and oversized input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include "platform/picture.h"
#include "tests/ui/test_pictures.h"

namespace {

using uitest::Halves;
using uitest::Jpeg;
using uitest::Png;
using uitest::ReadAll;

// Feeds encoded pictures to the cover decoder and checks the 60 x 60 array of 565 pixels it fills.
// Good input comes from encoding a picture that is red on the left and blue on the right, so
// swapped sides or channels would show. Much of the bad input starts as good bytes that are then
// cut short, overwritten or given a false size in the header, and it must be refused with the
// output left alone.
TEST(Cover, DecodesPngAndJpegToSixtyBySixty) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"png 200x200", Png(Halves(200, 200))},
      {"png 20x20 (enlarged)", Png(Halves(20, 20))},
      {"jpeg 600x600 (decoded at 1/8)", Jpeg(Halves(600, 600))},
      {"progressive jpeg 120x90", Jpeg(Halves(120, 90), true)},
  };
  for (const Case& c : cases) {
    uint16_t cover[60 * 60] = {};
    ASSERT_TRUE(platform::DecodeCover(c.bytes.data(), c.bytes.size(), cover)) << c.what;
    for (int y : {0, 30, 59}) {
      // In 565 the top five bits are red and the low five blue, so 31 is full strength. Columns 5
      // and 54 are far from the seam at 30, where scaling may mix the halves.
      EXPECT_EQ(cover[y * 60 + 5] >> 11, 31) << c.what;    // red on the left
      EXPECT_EQ(cover[y * 60 + 54] & 0x1F, 31) << c.what;  // blue on the right
      // JPEG is lossy, so a trace of red is tolerated on the blue side.
      EXPECT_LE(cover[y * 60 + 54] >> 11, 2) << c.what;
    }
  }
}

// Builds the byte table for the reflected CRC-32 that PNG uses: entry n is n after eight shift
// steps with the polynomial 0xEDB88320.
std::vector<uint32_t> Crc32Table() {
  std::vector<uint32_t> t(256);
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

// Rewrites a PNG's declared size (and the header's checksum) without adding pixels.
std::vector<uint8_t> WithDeclaredSize(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
  // The 8-byte signature, chunk length and chunk type fill bytes 0 to 15, so width starts at 16
  // and height at 20, both big-endian.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  static const std::vector<uint32_t> table = Crc32Table();
  uint32_t crc = 0xFFFFFFFF;
  // The checksum covers the chunk type and its 13 data bytes, 12 to 28, and is stored from 29.
  // With a stale one the file could be refused for its checksum instead of its size.
  for (int i = 12; i < 29; ++i) crc = table[(crc ^ png[i]) & 0xFF] ^ (crc >> 8);
  crc ^= 0xFFFFFFFF;
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// JPEG: the frame header (SOF) holds height then width after its precision byte.
std::vector<uint8_t> JpegWithDeclaredSize(std::vector<uint8_t> jpeg, uint16_t w, uint16_t h) {
  // Starts after the two-byte start marker; C0 marks a baseline frame and C2 a progressive one.
  // The bound keeps i + 8 inside the data.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = h >> 8;
      jpeg[i + 6] = h & 0xFF;
      jpeg[i + 7] = w >> 8;
      jpeg[i + 8] = w & 0xFF;
      break;
    }
  return jpeg;
}

TEST(Cover, RefusesDamagedTruncatedAndOversizedPictures) {
  const std::vector<uint8_t> png = Png(Halves(64, 64));
  const std::vector<uint8_t> jpeg = Jpeg(Halves(64, 64));
  std::vector<uint8_t> corruptJpeg = jpeg;
  // Leaves the last two bytes, the end marker, in place, so the file still looks complete and only
  // its second half is ruined.
  for (size_t i = corruptJpeg.size() / 2; i < corruptJpeg.size() - 2; ++i) corruptJpeg[i] = 0xFF;
  // 100000 x 100000 is 10^10 pixels, more than 32 bits hold, and 65000 x 65000 overflows a signed
  // 32-bit int, so both sizes also probe the decoder's arithmetic.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"png signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8)},
      {"png truncated", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
      {"png declaring 100000 x 100000", WithDeclaredSize(png, 100000, 100000)},
      {"png declaring 0 x 64", WithDeclaredSize(png, 0, 64)},
      {"jpeg start only", {0xFF, 0xD8, 0xFF}},
      {"jpeg truncated", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"jpeg damaged", corruptJpeg},
      {"jpeg declaring 65000 x 65000", JpegWithDeclaredSize(jpeg, 65000, 65000)},
      {"jpeg declaring 0 x 0", JpegWithDeclaredSize(jpeg, 0, 0)},
  };
  for (const Case& c : cases) {
    uint16_t cover[60 * 60];
    std::fill(std::begin(cover), std::end(cover), uint16_t{0x1234});
    EXPECT_FALSE(platform::DecodeCover(c.bytes.data(), c.bytes.size(), cover)) << c.what;
    EXPECT_EQ(cover[0], 0x1234) << c.what;  // untouched
  }
  EXPECT_FALSE(platform::DecodeCover(nullptr, 10, nullptr));
}

TEST(SkinFiles, AreCappedBelowTheirDeclaredSize) {
  const std::vector<uint8_t> png = Png(Halves(8, 8));
  // The last argument caps the pixel count: 8 x 8 is 64 pixels, so a cap of 64 passes and 63
  // refuses.
  EXPECT_TRUE(platform::DecodePicture(png.data(), png.size(), 64).has_value());
  EXPECT_FALSE(platform::DecodePicture(png.data(), png.size(), 63).has_value());
  EXPECT_FALSE(platform::ReadPictureFile(testing::TempDir() + "/no such file.png").has_value());
}

}  // namespace
