// Text: one line of text drawn into a rectangle of a 5-6-5 pixel buffer with
// FreeType. Transparent background; sub-pixel (LCD-style) anti-aliasing blended
// per colour channel onto the pixels underneath.
//
// Faces: "tahoma", "Arial" and any other name map to DejaVu Sans; weights of 600
// and more to DejaVu Sans Bold. Characters the face lacks (Chinese, Japanese,
// Korean titles) come from a CJK fallback font when one is installed.
// Thread: any; the face and glyph caches are guarded by one lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct Rect;

// Format flags (values kept from the console's original layout tables).
constexpr uint32_t kTextLeft = 0x0;
constexpr uint32_t kTextCentre = 0x1;
constexpr uint32_t kTextRight = 0x2;
constexpr uint32_t kTextTop = 0x0;
constexpr uint32_t kTextVCentre = 0x4;
constexpr uint32_t kTextBottom = 0x8;
constexpr uint32_t kTextEndEllipsis = 0x8000;    // cut at a character, end with "…"
constexpr uint32_t kTextWordEllipsis = 0x40000;  // cut after a whole word, end with "…"

constexpr int kMaxFontHeight = 256;  // pixels; larger requests are clamped

// A font description; the face behind it is opened once and shared.
class Font {
 public:
  Font(std::string_view faceName, int heightPx, int weight = 400);
  int HeightPx() const { return heightPx_; }
  bool Bold() const { return bold_; }

 private:
  friend struct TextAccess;
  int heightPx_;
  bool bold_;
};

// Draws `text` into `box`, clipped to `box` and to `clip` (the buffer's bounds).
// `pixels` is width x height 5-6-5 words, `pitchBytes` apart.
void DrawTextLine(uint16_t* pixels, int width, int height, int pitchBytes, std::u16string_view text, const Font& font,
                  const Rect& box, uint32_t format, uint32_t colour);

// Width in pixels of the line as it would be drawn without ellipsis.
int MeasureText(std::u16string_view text, const Font& font);

// Returns: true when a font for the face (and the CJK fallback) could be opened.
bool TextFontsAvailable(bool cjk);

}  // namespace platform
