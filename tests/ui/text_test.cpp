// Text placement, probed on the pixels it inks: alignment, ellipses, colour,
// bold, clipping and the CJK fallback.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/ui/test_surfaces.h"

using platform::Rect;

namespace {

struct Ink {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // inclusive bounds
  int count = 0;
};

Ink InkOf(const platform::Surface& s) {
  Ink ink;
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x)
      if (uitest::At(s, x, y) != 0) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
        ++ink.count;
      }
  return ink;
}

std::unique_ptr<platform::Surface> Render(std::u16string_view text, Rect box, uint32_t format, int height = 20,
                                          int weight = 400, uint32_t colour = 0xFFFFFF, int w = 300, int h = 100) {
  auto s = uitest::Solid(w, h, 0);
  uint16_t* px = nullptr;
  int pitch = 0;
  s->Lock(&px, &pitch);
  platform::DrawTextLine(px, w, h, pitch, text, platform::Font("tahoma", height, weight), box, format, colour);
  return s;
}

TEST(Text, PlacesTheLineByEachAlignmentFlag) {
  ASSERT_TRUE(platform::TextFontsAvailable(false));
  const Rect box{50, 10, 250, 90};  // 200 x 80
  struct Case {
    uint32_t format;
    int wantCentreX, wantCentreY;  // of the inked area, within a few pixels
  } cases[] = {
      {platform::kTextLeft | platform::kTextTop, -1, -1},
      {platform::kTextCentre | platform::kTextVCentre, 150, 50},
      {platform::kTextRight | platform::kTextBottom, -1, -1},
  };
  const int width = platform::MeasureText(u"HHHH", platform::Font("Arial", 20));
  ASSERT_GT(width, 20);
  for (const Case& c : cases) {
    const Ink ink = InkOf(*Render(u"HHHH", box, c.format));
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.left, box.left);
    EXPECT_LT(ink.right, box.right);
    if (c.format & platform::kTextCentre) {
      EXPECT_NEAR((ink.left + ink.right) / 2, c.wantCentreX, 2);
    }
    if (c.format & platform::kTextVCentre) {
      EXPECT_NEAR((ink.top + ink.bottom) / 2, c.wantCentreY, 4);
    }
    if (c.format == (platform::kTextLeft | platform::kTextTop)) {
      EXPECT_LE(ink.left, box.left + 3);
      EXPECT_LE(ink.top, box.top + 6);
    }
    if (c.format & platform::kTextRight) {
      EXPECT_GE(ink.right, box.right - 4);
    }
    if (c.format & platform::kTextBottom) {
      EXPECT_GE(ink.bottom, box.bottom - 8);
    }
  }
}

// With an ellipsis flag the line must equal some prefix followed by "…" drawn
// plainly; for the word ellipsis that prefix ends with a whole word.
TEST(Text, EllipsesCutAtACharacterOrAWord) {
  const std::u16string text = u"Wonderful Things Happen Tonight";
  const Rect narrow{0, 0, 150, 30};
  for (const uint32_t flag : {platform::kTextEndEllipsis, platform::kTextWordEllipsis}) {
    const struct { uint32_t flag; } c{flag};
    auto cut = Render(text, narrow, c.flag | platform::kTextVCentre, 20, 400, 0xFFFFFF, 300, 30);
    std::u16string match;
    for (size_t n = text.size(); n > 0 && match.empty(); --n) {
      const std::u16string candidate = text.substr(0, n) + u"\u2026";
      auto plain = Render(candidate, Rect{0, 0, 300, 30}, platform::kTextVCentre, 20, 400, 0xFFFFFF, 300, 30);
      if (std::equal(plain->Pixels(), plain->Pixels() + 300 * 30, cut->Pixels())) match = text.substr(0, n);
    }
    ASSERT_FALSE(match.empty()) << "no prefix matches for flag " << c.flag;
    const platform::Font font("tahoma", 20);
    auto fits = [&](size_t n) { return platform::MeasureText(text.substr(0, n) + u"\u2026", font) <= narrow.Width(); };
    EXPECT_TRUE(fits(match.size()));
    if (c.flag == platform::kTextWordEllipsis) {
      // Ends at a word, and the next word would not have fitted.
      EXPECT_EQ(text[match.size()], u' ');
      const size_t next = text.find(u' ', match.size() + 1);
      EXPECT_FALSE(fits(next == std::u16string::npos ? text.size() : next));
    } else {
      EXPECT_FALSE(fits(match.size() + 1));  // the longest prefix that fits
    }
  }
  // Without a flag the text is simply clipped at the box.
  const Ink clipped = InkOf(*Render(text, narrow, 0, 20, 400, 0xFFFFFF, 300, 30));
  EXPECT_LT(clipped.right, narrow.right);
  EXPECT_GE(clipped.right, narrow.right - 3);
}

TEST(Text, BlendsTheColourAndBoldIsWider) {
  auto red = Render(u"Title", Rect{0, 0, 300, 100}, 0, 40, 400, 0x0000FF);
  int pureRed = 0;
  for (int i = 0; i < 300 * 100; ++i) {
    const uint32_t c = platform::ColourFrom565(red->Pixels()[i]);
    if (c == 0) continue;
    EXPECT_GE(c & 0xFF, (c >> 8) & 0xFF);  // never more green than red
    pureRed += c == 0x0000FF;
  }
  EXPECT_GT(pureRed, 20);  // solid stems carry the full colour
  EXPECT_GT(platform::MeasureText(u"Title", platform::Font("tahoma", 24, 700)),
            platform::MeasureText(u"Title", platform::Font("tahoma", 24, 400)));
}

TEST(Text, DrawsChineseJapaneseAndKoreanFromTheFallbackFont) {
  if (!platform::TextFontsAvailable(true)) GTEST_SKIP() << "no CJK font installed";
  // Each character must draw its own glyph, not one shared "missing" box.
  auto a = Render(u"中", Rect{0, 0, 60, 40}, 0, 28, 400, 0xFFFFFF, 60, 40);
  auto b = Render(u"한", Rect{0, 0, 60, 40}, 0, 28, 400, 0xFFFFFF, 60, 40);
  auto c = Render(u"の", Rect{0, 0, 60, 40}, 0, 28, 400, 0xFFFFFF, 60, 40);
  EXPECT_GT(InkOf(*a).count, 20);
  EXPECT_FALSE(std::equal(a->Pixels(), a->Pixels() + 60 * 40, b->Pixels()));
  EXPECT_FALSE(std::equal(b->Pixels(), b->Pixels() + 60 * 40, c->Pixels()));
}

TEST(Text, StaysInsideTheBufferWhateverTheBox) {
  const Rect boxes[] = {{-50, -50, 30, 30}, {280, 90, 400, 200}, {-1000, 0, 1000, 100}, {10, 10, 10, 50}};
  for (const Rect& box : boxes) {
    const Ink ink = InkOf(*Render(u"Out of bounds text", box, platform::kTextCentre | platform::kTextVCentre, 60));
    if (ink.count) {
      EXPECT_GE(ink.left, std::max(box.left, 0));
      EXPECT_LT(ink.right, std::min(box.right, 300));
    }
  }
  // A huge font height is clamped, an empty text draws nothing.
  EXPECT_EQ(platform::Font("tahoma", 100000).HeightPx(), platform::kMaxFontHeight);
  EXPECT_EQ(InkOf(*Render(u"", Rect{0, 0, 300, 100}, 0)).count, 0);
}

}  // namespace
