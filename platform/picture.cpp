/*
 * Turns PNG or JPEG bytes into bitmaps, resamples them, packs covers into 16-bit pixels and writes
 * PNG files. Decode picks a decoder by signature, and both decoders compare the image size with
 * the pixel cap before they allocate pixels. JPEG failures leave the library by longjmp, so the
 * Bitmap being filled belongs to Decode, outside the function that is jumped through. Pixels pass
 * between the steps as words with red in the low byte.
 */
#include "platform/picture.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

namespace platform {
namespace {

// A skin or cover file larger than this is damage, not a picture.
constexpr size_t kMaxPictureFileBytes = size_t{64} << 20;
// Memory libjpeg may take for a progressive image's coefficients and buffers.
constexpr long kMaxJpegMemoryBytes = 192L << 20;
// Progressive JPEGs may repeat scans without end; real ones have about ten.
constexpr int kMaxJpegScans = 200;

bool IsPng(const uint8_t* d, size_t n) { return n >= 8 && png_sig_cmp(d, 0, 8) == 0; }
bool IsJpeg(const uint8_t* d, size_t n) { return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

std::optional<Bitmap> DecodePng(const uint8_t* data, size_t size, int64_t maxPixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return std::nullopt;
  // The sides are multiplied as 64-bit values, so the product cannot wrap round to a small one.
  // The begin call left decoder state in image, which this early exit must free.
  if (image.width == 0 || image.height == 0 ||
      static_cast<int64_t>(image.width) * static_cast<int64_t>(image.height) > maxPixels) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;  // R, G, B, A bytes: read back as 0xAABBGGRR words
  Bitmap bitmap;
  bitmap.width = static_cast<int>(image.width);
  bitmap.height = static_cast<int>(image.height);
  bitmap.pixels.resize(static_cast<size_t>(bitmap.width) * bitmap.height);
  if (!png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Transparent skin parts carry their colour key in the colour channels; keep RGB only.
  for (uint32_t& p : bitmap.pixels) {
    // Going through bytes gives the same word on either byte order and drops byte 3, the alpha: FF
    // 80 10 00 becomes 0x001080FF.
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    p = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16);
  }
  return bitmap;
}

// mgr must stay the first member: the callbacks get only cinfo->err, a pointer to mgr, and cast it
// back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool truncated;
};

// libjpeg requires that error_exit does not return. The jump lands at the setjmp in
// DecodeJpegInto, which must still be running.
void JpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

// libjpeg completes a truncated file with an invented end marker and carries on, so DecodeJpegInto
// learns of the damage only through this flag.
void JpegWarn(j_common_ptr cinfo, int level) {
  // Level -1 is a warning; a premature end of data means a truncated file.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(cinfo->err)->truncated = true;
}

void JpegSilent(j_common_ptr) {}

// libjpeg calls this while it absorbs the scans of a progressive image, so the scan limit also
// takes effect inside one long library call.
void JpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxJpegScans) JpegFail(cinfo);
  }
}

// Decodes at the smallest DCT scale (1, 1/2, 1/4, 1/8) that keeps both sides at
// least `minSide`; 0 decodes at full size.
// Kept free of objects with destructors between setjmp and longjmp.
bool DecodeJpegInto(const uint8_t* data, size_t size, int64_t maxPixels, int minSide, Bitmap* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegWarn;
  err.mgr.output_message = JpegSilent;
  err.truncated = false;
  // setjmp gives 0 at first and 1 after JpegFail. *out may be partly filled by then; Decode
  // discards it.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The memory limit and the progress hook must follow jpeg_create_decompress, which clears the
  // struct and creates the memory manager.
  cinfo.mem->max_memory_to_use = kMaxJpegMemoryBytes;
  progress.progress_monitor = JpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  if (minSide > 0) {
    // Tries the strongest reduction first, rounding up as libjpeg does. With minSide 60, a 400x300
    // image gives 50x38 at 1/8, too small, then 100x75 at 1/4, which is taken. A 50x50 image fits
    // no step and stays at full size.
    for (unsigned denom = 8; denom > 1; denom /= 2) {
      if ((cinfo.image_width + denom - 1) / denom >= static_cast<unsigned>(minSide) &&
          (cinfo.image_height + denom - 1) / denom >= static_cast<unsigned>(minSide)) {
        cinfo.scale_denom = denom;
        break;
      }
    }
  }
  // Gives the scaled size before any decoding, so the cap applies to what is allocated: an
  // 8000x6000 cover passes as 1000x750.
  jpeg_calc_output_dimensions(&cinfo);
  if (cinfo.output_width == 0 || cinfo.output_height == 0 || cinfo.output_components != 3 ||
      static_cast<int64_t>(cinfo.output_width) * cinfo.output_height > maxPixels)
    JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->pixels.assign(static_cast<size_t>(out->width) * out->height, 0);
  jpeg_start_decompress(&cinfo);
  // Each row's 3w RGB bytes are decoded into the last 3w bytes of its own 4w-byte
  // row, then widened in place from the left: word x ends at byte 4x + 4, never
  // past the next unread byte w + 3x + 3.
  while (cinfo.output_scanline < cinfo.output_height) {
    uint32_t* row = &out->pixels[static_cast<size_t>(cinfo.output_scanline) * out->width];
    auto* bytes = reinterpret_cast<uint8_t*>(row) + static_cast<size_t>(out->width);
    JSAMPROW rows[1] = {bytes};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    // All three bytes are read before the word is stored. At width 4 the colours fill bytes 4 to
    // 15, and the last word covers bytes 12 to 15, on top of its own source at 13 to 15.
    for (int x = 0; x < out->width; ++x)
      row[x] = uint32_t{bytes[3 * x]} | (uint32_t{bytes[3 * x + 1]} << 8) | (uint32_t{bytes[3 * x + 2]} << 16);
  }
  jpeg_finish_decompress(&cinfo);
  // Finishing reads on to the end marker and may still run out of data, so the flag is taken only
  // afterwards.
  const bool truncated = err.truncated;
  jpeg_destroy_decompress(&cinfo);
  return !truncated;
}

// minSide reaches only the JPEG decoder; a PNG comes out at full size. Empty input matches neither
// signature and gives nullopt.
std::optional<Bitmap> Decode(const uint8_t* data, size_t size, int64_t maxPixels, int minSide) {
  if (data == nullptr || size > kMaxPictureFileBytes) return std::nullopt;
  if (IsPng(data, size)) return DecodePng(data, size, maxPixels);
  if (IsJpeg(data, size)) {
    Bitmap bitmap;
    if (DecodeJpegInto(data, size, maxPixels, minSide, &bitmap)) return bitmap;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bitmap> DecodePicture(const uint8_t* data, size_t size, int64_t maxPixels) {
  return Decode(data, size, maxPixels, 0);
}

std::optional<Bitmap> ReadPictureFile(const std::string& path, int64_t maxPixels) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // The stream was opened at its end, so the position is the file length. A failed tellg gives -1
  // and is refused along with empty files.
  const std::streamoff length = in.tellg();
  if (length <= 0 || static_cast<uint64_t>(length) > kMaxPictureFileBytes) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) return std::nullopt;
  return DecodePicture(bytes.data(), bytes.size(), maxPixels);
}

Bitmap ScaleBilinear(const Bitmap& source, int width, int height) {
  Bitmap out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * height);
  // Pixel centres map onto pixel centres; weights in 8-bit fixed point.
  for (int y = 0; y < height; ++y) {
    // Halving 120 rows to 60 puts row 0 at 0.5, an even blend of source rows 0 and 1. Doubling 2
    // rows to 4 puts it at -0.25, clamped to 0.
    float fy = (static_cast<float>(y) + 0.5f) * source.height / height - 0.5f;
    fy = std::max(0.0f, std::min(fy, static_cast<float>(source.height - 1)));
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, source.height - 1);
    const uint32_t wy = static_cast<uint32_t>((fy - y0) * 256.0f);
    for (int x = 0; x < width; ++x) {
      float fx = (static_cast<float>(x) + 0.5f) * source.width / width - 0.5f;
      fx = std::max(0.0f, std::min(fx, static_cast<float>(source.width - 1)));
      const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, source.width - 1);
      const uint32_t wx = static_cast<uint32_t>((fx - x0) * 256.0f);
      const uint32_t p00 = source.pixels[static_cast<size_t>(y0) * source.width + x0];
      const uint32_t p01 = source.pixels[static_cast<size_t>(y0) * source.width + x1];
      const uint32_t p10 = source.pixels[static_cast<size_t>(y1) * source.width + x0];
      const uint32_t p11 = source.pixels[static_cast<size_t>(y1) * source.width + x1];
      uint32_t result = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t a = (p00 >> shift) & 0xFF, b = (p01 >> shift) & 0xFF;
        const uint32_t c = (p10 >> shift) & 0xFF, d = (p11 >> shift) & 0xFF;
        // Each pair of weights sums to 256, so top and bottom carry 8 fraction bits and v has 16
        // to shift out; 32768 rounds to nearest. The largest sum, 255 * 65536 + 32768, fits in 32
        // bits.
        const uint32_t top = a * (256 - wx) + b * wx, bottom = c * (256 - wx) + d * wx;
        const uint32_t v = (top * (256 - wy) + bottom * wy + 32768) >> 16;
        result |= std::min(v, 255u) << shift;
      }
      out.pixels[static_cast<size_t>(y) * width + x] = result;
    }
  }
  return out;
}

bool DecodeCover(const uint8_t* data, size_t size, uint16_t out[kCoverSide * kCoverSide]) {
  std::optional<Bitmap> picture = Decode(data, size, kMaxPicturePixels, kCoverSide);
  if (!picture) return false;
  const Bitmap scaled = ScaleBilinear(*picture, kCoverSide, kCoverSide);
  for (size_t i = 0; i < scaled.pixels.size(); ++i) {
    const uint32_t c = scaled.pixels[i];
    // Keeps the top 5, 6 and 5 bits and moves red to the high end: 0x00204080 (red 0x80, green
    // 0x40, blue 0x20) gives 0x8000 | 0x0200 | 0x0004 = 0x8204.
    out[i] = static_cast<uint16_t>(((c & 0xF8) << 8) | ((c >> 5) & 0x7E0) | ((c >> 19) & 0x1F));
  }
  return true;
}

bool WritePngFile(const std::string& path, const Bitmap& bitmap, std::string* error) {
  // libpng takes width * height * 3 bytes from rgb unchecked, so the pixel count must match the
  // sides.
  if (bitmap.width <= 0 || bitmap.height <= 0 ||
      bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height) {
    if (error) *error = "empty picture";
    return false;
  }
  std::vector<uint8_t> rgb(bitmap.pixels.size() * 3);
  for (size_t i = 0; i < bitmap.pixels.size(); ++i) {
    rgb[3 * i] = static_cast<uint8_t>(bitmap.pixels[i]);
    rgb[3 * i + 1] = static_cast<uint8_t>(bitmap.pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(bitmap.pixels[i] >> 16);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width);
  image.height = static_cast<png_uint_32>(bitmap.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    if (error) *error = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace platform
