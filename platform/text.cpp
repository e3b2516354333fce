/*
 * Lays out one line of UTF-16 text as FreeType glyphs and blends them into a 5-6-5 buffer.
 * MeasureText and DrawTextLine both go through Layout, which picks a face per character and gets
 * each glyph from Engine::Render, so measured and drawn widths agree. Faces and rendered glyphs
 * live in one process-wide Engine. Its methods take no lock themselves: the public functions hold
 * its mutex for the whole call, as the glyph pointers in a Line point into the shared cache.
 */
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

#include "platform/debug_log.h"
#include "platform/display.h"

namespace platform {

struct TextAccess {
  static int Height(const Font& f) { return f.heightPx_; }
  static bool Bold(const Font& f) { return f.bold_; }
};

namespace {

enum FaceSlot { kRegular = 0, kBold = 1, kCjk = 2, kFaceSlots = 3 };

// Debian's fonts: DejaVu (fonts-dejavu-core) stands in for every named face;
// the CJK fallback is the first of these that is installed.
const char* const kRegularPaths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
const char* const kBoldPaths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
const char* const kCjkPaths[] = {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                                 "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
                                 "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
constexpr char16_t kEllipsis = u'\u2026';
// Rendered glyphs kept; beyond this the cache starts again (a few CJK titles fit).
constexpr size_t kMaxCachedGlyphs = 4096;

struct Glyph {
  int left = 0;   // from the pen to the first column
  int top = 0;    // from the baseline up to the first row
  int width = 0;  // pixels
  int rows = 0;
  int advance = 0;                // pixels
  std::vector<uint8_t> coverage;  // width x rows x (r, g, b)
};

struct Engine {
  std::mutex mutex;
  FT_Library library = nullptr;
  FT_Face faces[kFaceSlots] = {};
  // Set on the first attempt, so a missing font is searched for and logged once, not for every
  // character.
  bool tried[kFaceSlots] = {};
  std::unordered_map<uint64_t, Glyph> glyphs;

  Engine() {
    if (FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      DebugLine(LogLevel::Error, "text: FreeType could not start");
      return;
    }
    FT_Library_SetLcdFilter(library, FT_LCD_FILTER_DEFAULT);
  }
  // Faces belong to the library, so they are released before it.
  ~Engine() {
    for (FT_Face f : faces)
      if (f) FT_Done_Face(f);
    if (library) FT_Done_FreeType(library);
  }

  FT_Face Face(FaceSlot slot) {
    if (!tried[slot] && library) {
      tried[slot] = true;
      auto open = [&](const char* const* paths, size_t n) {
        // Index 0 takes the first face of a file, which matters for the .ttc collections.
        for (size_t i = 0; i < n; ++i)
          if (FT_New_Face(library, paths[i], 0, &faces[slot]) == 0) return;
        faces[slot] = nullptr;
      };
      if (slot == kRegular) open(kRegularPaths, std::size(kRegularPaths));
      if (slot == kBold) open(kBoldPaths, std::size(kBoldPaths));
      if (slot == kCjk) open(kCjkPaths, std::size(kCjkPaths));
      if (!faces[slot] && slot != kCjk) DebugLine(LogLevel::Error, "text: no DejaVu Sans font (fonts-dejavu-core)");
    }
    return faces[slot];
  }

  // The height is the cell height (ascender to descender), as the layout tables mean it.
  bool SetHeight(FT_Face face, int heightPx) {
    // FreeType sizes are in 1/64 pixel, so 20 px is requested as 1280. A width of 0 makes the
    // horizontal scale follow the vertical one.
    FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_CELL, 0, static_cast<FT_Long>(heightPx) * 64, 0, 0};
    return FT_Request_Size(face, &request) == 0;
  }

  const Glyph* Render(FaceSlot slot, FT_Face face, int heightPx, FT_UInt index) {
    // Slot from bit 48, height in bits 32 to 47, glyph index below. Bold at 20 px with index 5
    // gives 0x0001001400000005. Font clamps heights to kMaxFontHeight, so they stay inside their
    // 16 bits.
    const uint64_t key =
        (uint64_t{static_cast<uint32_t>(slot)} << 48) | (uint64_t{static_cast<uint32_t>(heightPx)} << 32) | index;
    if (auto it = glyphs.find(key); it != glyphs.end()) return &it->second;
    // A face is shared by all font sizes and keeps the last one set, so the height is set again
    // before each new glyph is loaded.
    if (!SetHeight(face, heightPx)) return nullptr;
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LCD) != 0) return nullptr;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LCD) != 0) return nullptr;
    const FT_Bitmap& bm = face->glyph->bitmap;
    Glyph g;
    g.left = face->glyph->bitmap_left;
    g.top = face->glyph->bitmap_top;
    // Rounds 1/64 pixels to the nearest whole one: 611 (about 9.5 px) becomes 643 >> 6 = 10.
    g.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    g.rows = static_cast<int>(bm.rows);
    const bool lcd = bm.pixel_mode == FT_PIXEL_MODE_LCD;
    // An LCD bitmap counts its width in sub-pixels, three to a pixel: 24 columns are 8 pixels.
    g.width = static_cast<int>(lcd ? bm.width / 3 : bm.width);
    g.coverage.resize(static_cast<size_t>(g.width) * g.rows * 3);
    for (int y = 0; y < g.rows; ++y) {
      // Source rows are pitch bytes apart and may carry padding, while coverage is packed tightly.
      const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
      uint8_t* dst = &g.coverage[static_cast<size_t>(y) * g.width * 3];
      for (int x = 0; x < g.width; ++x) {
        for (int c = 0; c < 3; ++c) dst[3 * x + c] = lcd ? src[3 * x + c] : src[x];
      }
    }
    // unordered_map does not move its elements when it grows, so the pointer survives later
    // insertions; clearing the cache ends it.
    return &glyphs.emplace(key, std::move(g)).first->second;
  }
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

struct Placed {
  const Glyph* glyph;
  int pen;  // pixels from the line start
};

// Reads one code point and moves i past it; i must be below text.size(). The pair D83C DFB5 gives
// 0x10000 + 0xF000 + 0x3B5 = 0x1F3B5. A surrogate without its partner is returned as it stands.
char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  const char16_t c = text[i++];
  if (c >= 0xD800 && c < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000)
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i++] - 0xDC00);
  return c;
}

struct Line {
  std::vector<Placed> glyphs;
  std::vector<size_t> starts;  // text index of each glyph, for word cuts
  std::vector<bool> isSpace;
  int width = 0;
  int ascent = 0;
  int descent = 0;  // positive, below the baseline
};

// Lays out text (plus an optional trailing ellipsis) with the engine locked.
void Layout(Engine& e, std::u16string_view text, const Font& font, Line& line) {
  const int height = TextAccess::Height(font);
  // Cleared only between layouts: the glyphs of a line stay put while it is drawn
  // (the + 1 leaves room for an ellipsis).
  if (e.glyphs.size() + text.size() + 1 > kMaxCachedGlyphs) e.glyphs.clear();
  const FaceSlot mainSlot = TextAccess::Bold(font) ? kBold : kRegular;
  FT_Face main = e.Face(mainSlot);
  if (!main) main = e.Face(kRegular);
  // The line stays empty here, so MeasureText gives 0 and DrawTextLine draws nothing.
  if (!main || !e.SetHeight(main, height)) return;
  // Both are rounded up to whole pixels: 1100/64 becomes 18. FreeType's descender is negative
  // below the baseline, hence the sign change on the next line.
  line.ascent = static_cast<int>((main->size->metrics.ascender + 63) >> 6);
  line.descent = static_cast<int>((-main->size->metrics.descender + 63) >> 6);
  int pen = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t cp = NextCodePoint(text, i);
    FaceSlot slot = mainSlot;
    FT_Face face = main;
    FT_UInt index = FT_Get_Char_Index(face, cp);
    // Index 0 means the face lacks the character. The fallback is used only if it has it;
    // otherwise index 0 stays and the main face's missing-glyph shape is drawn.
    if (index == 0) {
      if (FT_Face cjk = e.Face(kCjk); cjk && FT_Get_Char_Index(cjk, cp) != 0) {
        slot = kCjk;
        face = cjk;
        index = FT_Get_Char_Index(cjk, cp);
      }
    }
    const Glyph* g = e.Render(slot, face, height, index);
    // A glyph that cannot be rendered is left out and takes up no width.
    if (!g) continue;
    line.glyphs.push_back({g, pen});
    line.starts.push_back(start);
    line.isSpace.push_back(cp == u' ' || cp == u'\t');
    pen += g->advance;
  }
  line.width = pen;
}

inline void BlendPixel(uint16_t& dst, const uint8_t* cov, uint32_t fr, uint32_t fg, uint32_t fb) {
  const uint32_t p = dst;
  const uint32_t r5 = p >> 11, g6 = (p >> 5) & 0x3F, b5 = p & 0x1F;
  // Widens each channel to 8 bits by repeating its top bits, so that full scale stays full: 31
  // becomes 248 | 7 = 255.
  const uint32_t br = (r5 << 3) | (r5 >> 2), bg = (g6 << 2) | (g6 >> 4), bb = (b5 << 3) | (b5 >> 2);
  // Each channel has its own coverage, and 127 rounds the division. Black at coverage 128 over 255
  // gives 32512 / 255 = 127, stored as 15 of 31.
  const uint32_t r = (br * (255 - cov[0]) + fr * cov[0] + 127) / 255;
  const uint32_t g = (bg * (255 - cov[1]) + fg * cov[1] + 127) / 255;
  const uint32_t b = (bb * (255 - cov[2]) + fb * cov[2] + 127) / 255;
  dst = static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

}  // namespace

Font::Font(std::string_view faceName, int heightPx, int weight)
    : heightPx_(std::clamp(heightPx, 1, kMaxFontHeight)), bold_(weight >= 600) {
  (void)faceName;  // every face name maps to DejaVu Sans; kept for the callers' records
}

int MeasureText(std::u16string_view text, const Font& font) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  Line line;
  Layout(e, text, font, line);
  return line.width;
}

// Opens the faces it asks about if they have not been tried yet, so the first call may read font
// files.
bool TextFontsAvailable(bool cjk) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  return e.Face(kRegular) != nullptr && (!cjk || e.Face(kCjk) != nullptr);
}

void DrawTextLine(uint16_t* pixels, int width, int height, int pitchBytes, std::u16string_view text, const Font& font,
                  const Rect& box, uint32_t format, uint32_t colour) {
  if (pixels == nullptr || text.empty() || box.Empty()) return;
  const int clipL = std::max(box.left, 0), clipR = std::min(box.right, width);
  const int clipT = std::max(box.top, 0), clipB = std::min(box.bottom, height);
  // Checked before the engine is locked, so a box wholly outside the buffer costs no layout.
  if (clipL >= clipR || clipT >= clipB) return;

  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  Line line;
  Layout(e, text, font, line);
  if (line.glyphs.empty()) return;

  size_t keep = line.glyphs.size();
  int lineWidth = line.width;
  Line dots;
  // Without an ellipsis flag an overlong line is kept whole and merely clipped at the box.
  if (line.width > box.Width() && (format & (kTextEndEllipsis | kTextWordEllipsis))) {
    Layout(e, std::u16string_view(&kEllipsis, 1), font, dots);
    // May be negative in a very narrow box; then no glyph fits and the ellipsis stands alone. With
    // a box of 100, dots of 12 and glyphs of 10, room is 88, 8 glyphs stay and the line is 92
    // wide.
    const int room = box.Width() - dots.width;
    // Longest prefix that fits with the ellipsis behind it.
    size_t fit = 0;
    while (fit < line.glyphs.size() && line.glyphs[fit].pen + line.glyphs[fit].glyph->advance <= room) ++fit;
    if (format & kTextWordEllipsis) {
      // Back to the end of the last whole word inside the fitting prefix.
      size_t cut = fit;
      // A space right after the prefix means it already ends on a whole word. Otherwise go back:
      // "Deep Blue Sea" with 7 glyphs fitting is cut to 5, and dropping the space leaves "Deep".
      if (cut < line.glyphs.size() && !line.isSpace[cut]) {
        while (cut > 0 && !line.isSpace[cut - 1]) --cut;
      }
      while (cut > 0 && line.isSpace[cut - 1]) --cut;
      // If the first word alone is too long, cut is 0 and the cut by character stands.
      if (cut > 0) fit = cut;
    }
    keep = fit;
    lineWidth = (keep ? line.glyphs[keep - 1].pen + line.glyphs[keep - 1].glyph->advance : 0) + dots.width;
  }

  int x0 = box.left;
  // Right wins if the centre flag is set too, and likewise bottom over vertical centre below. Left
  // and top are zero, so they are what remains when no flag matches.
  if (format & kTextRight) x0 = box.right - lineWidth;
  else if (format & kTextCentre) x0 = box.left + (box.Width() - lineWidth) / 2;
  const int lineHeight = line.ascent + line.descent;
  int baseline = box.top + line.ascent;
  if (format & kTextBottom) baseline = box.bottom - line.descent;
  else if (format & kTextVCentre) baseline = box.top + (box.Height() - lineHeight) / 2 + line.ascent;

  // Red is the lowest byte: 0x0000FF is pure red.
  const uint32_t fr = colour & 0xFF, fg = (colour >> 8) & 0xFF, fb = (colour >> 16) & 0xFF;
  auto blit = [&](const Glyph& g, int penX) {
    const int gx = penX + g.left, gy = baseline - g.top;
    const int xs = std::max(gx, clipL), xe = std::min(gx + g.width, clipR);
    const int ys = std::max(gy, clipT), ye = std::min(gy + g.rows, clipB);
    for (int y = ys; y < ye; ++y) {
      auto* row =
          reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitchBytes);
      // Starts at the first visible sub-pixel triple: for a glyph 8 wide with one row and two
      // columns clipped off, that is (8 + 2) * 3 = 30.
      const uint8_t* cov = &g.coverage[(static_cast<size_t>(y - gy) * g.width + (xs - gx)) * 3];
      for (int x = xs; x < xe; ++x, cov += 3)
        if (cov[0] | cov[1] | cov[2]) BlendPixel(row[x], cov, fr, fg, fb);
    }
  };
  for (size_t i = 0; i < keep; ++i) blit(*line.glyphs[i].glyph, x0 + line.glyphs[i].pen);
  // Drawn only if glyphs were dropped, at the pen position where the last kept one ends.
  if (keep < line.glyphs.size() && !dots.glyphs.empty()) {
    const int penX = x0 + (keep ? line.glyphs[keep - 1].pen + line.glyphs[keep - 1].glyph->advance : 0);
    blit(*dots.glyphs[0].glyph, penX);
  }
}

}  // namespace platform
