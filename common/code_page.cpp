/*
 * Turns bytes of unknown encoding into wide text. The whole string is first tested as strict
 * UTF-8, and one bad sequence anywhere sends all of it through the Windows-1252 path, so the two
 * readings are never mixed within a text.
 */
#include "common/code_page.h"

#include <string>

namespace {

// Windows-1252 0x80-0x9F; the five unassigned bytes map to the C1 control of
// the same value, as the system's own converter does.
// clang-format off
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const unsigned char b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
      need = 1, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      need = 2, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      need = 3, c = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end is refused: a final E9 needs two more bytes and has none.
    if (n - i - 1 < need) return false;
    for (size_t k = 1; k <= need; ++k) {
      const unsigned char b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    // `min` catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 gives the surrogate
    // D800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += need + 1;
  }
  return true;
}

WideString FromSystemCodePage(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return WideString::FromUtf8(bytes);
  std::u16string out(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    // Outside 0x80-0x9F the byte is its own code point: E9 becomes U+00E9, while 80 becomes
    // U+20AC.
    out[i] = (b >= 0x80 && b < 0xA0) ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
  }
  return WideString(std::u16string_view(out));
}

WideString FromSystemCodePageTerminated(std::string_view bytes) {
  // Cut before the encoding is judged, so bytes after the terminator cannot influence the choice.
  const size_t end = bytes.find('\0');
  return FromSystemCodePage(end == std::string_view::npos ? bytes : bytes.substr(0, end));
}
