// Surfaces, blits, colour matching, loss and restore, and the set-up report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tests/common/recording_poster.h"
#include "tests/ui/test_surfaces.h"
#include "ui/display_setup.h"
#include "ui/panel.h"
#include "ui/widget.h"

using platform::Rect;
using uitest::At;
using uitest::Native;
using uitest::Solid;

namespace {

// Checks drawing surfaces by blitting, matching colours, loading bitmaps, losing and restoring
// memory, and setting up or failing to set up the screen. The pixel tests mostly fill a surface
// with one colour, run an operation and compare single pixels, read with At, with the 16-bit value
// Native gives for a colour. Calls that return a code give 0 on success. Colours are written with
// red in the low byte, so 0xFF0000 is blue.
constexpr uint32_t kWhite = 0xFFFFFF, kBlue = 0xFF0000, kGreen = 0x00FF00;

TEST(SurfaceBlit, StretchesNearestNeighbourAndHonoursTheKeyOnlyWhenAsked) {
  // Source: 2x1, left pixel magenta (the key), right pixel green.
  auto src = Solid(2, 1, kGreen);
  uitest::FillRect(*src, Rect{0, 0, 1, 1}, ui::kKeyMagenta);
  ASSERT_EQ(ui::DDSetSourceKey(src.get(), ui::kKeyMagenta), 0);

  // The key set on the source has no effect by itself. Without kBlitSourceKey the magenta pixel is
  // copied like any other; with the flag it is skipped and the blue underneath stays.
  struct Case {
    uint32_t flags;
    uint16_t left, right;
  } cases[] = {
      {platform::kBlitWait, Native(ui::kKeyMagenta), Native(kGreen)},
      {platform::kBlitWait | platform::kBlitSourceKey, Native(kBlue), Native(kGreen)},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh blue destination: a skipped key pixel would otherwise show the
    // magenta left by the case before.
    auto dst = Solid(8, 2, kBlue);
    const Rect dest{0, 0, 8, 2};
    ASSERT_EQ(dst->Blit(&dest, src.get(), nullptr, c.flags), 0);
    for (int y = 0; y < 2; ++y) {
      // Two source columns spread over eight, so each covers four: columns 0 to 3 take the left
      // pixel and 4 to 7 the right.
      for (int x = 0; x < 4; ++x) EXPECT_EQ(At(*dst, x, y), c.left) << x;
      for (int x = 4; x < 8; ++x) EXPECT_EQ(At(*dst, x, y), c.right) << x;
    }
  }
}

TEST(SurfaceBlit, RefusesRectanglesOutsideEitherSurface) {
  auto src = Solid(4, 4, kGreen);
  auto dst = Solid(4, 4, kBlue);
  // On a 4x4 surface, outside runs to 6 on both axes, and empty has equal left and right edges, so
  // its width is zero.
  const Rect outside{2, 2, 6, 6}, empty{1, 1, 1, 3}, inside{0, 0, 4, 4};
  EXPECT_EQ(dst->Blit(&outside, src.get(), nullptr, 0), platform::kErrInvalidArgument);
  EXPECT_EQ(dst->Blit(&inside, src.get(), &outside, 0), platform::kErrInvalidArgument);
  EXPECT_EQ(dst->Blit(&empty, src.get(), nullptr, 0), platform::kErrInvalidArgument);
  EXPECT_EQ(dst->Blit(&inside, nullptr, nullptr, 0), platform::kErrInvalidArgument);
  // A refused blit must write nothing, not even the part that would have fitted.
  EXPECT_EQ(At(*dst, 3, 3), Native(kBlue));
}

TEST(SurfaceLoss, LostSurfacesRefuseUntilRestored) {
  auto src = Solid(4, 4, kGreen);
  auto dst = Solid(4, 4, kBlue);
  src->MarkLost();
  // Losing the source alone is enough to refuse the blit, though the destination is still intact.
  // Null rectangles stand for the whole surface.
  EXPECT_EQ(dst->Blit(nullptr, src.get(), nullptr, 0), platform::kErrSurfaceLost);
  platform::DrawContext dc;
  EXPECT_EQ(src->OpenContext(&dc), platform::kErrSurfaceLost);
  EXPECT_EQ(src->Restore(), 0);
  EXPECT_EQ(dst->Blit(nullptr, src.get(), nullptr, 0), 0);
  src->MarkLost(/*restoreWorks=*/false);
  EXPECT_LT(src->Restore(), 0);
}

TEST(MatchColor, GivesTheNativeValueAndLeavesPixelZeroAlone) {
  auto s = Solid(3, 3, 0x123456);
  // Pixel (0, 0) is sampled first so that the loop can prove each match leaves it as it was.
  const uint16_t before = At(*s, 0, 0);
  // The native values hold 5 bits of red, 6 of green and 5 of blue. Magenta fills red (0xF800) and
  // blue (0x001F) and leaves green empty, which gives 0xF81F.
  struct Case {
    uint32_t colour;
    uint32_t native;
  } cases[] = {{ui::kKeyMagenta, 0xF81F}, {ui::kKeyRed, 0xF800}, {ui::kKeyBlack, 0x0000}, {kWhite, 0xFFFF}};
  for (const Case& c : cases) {
    const uint32_t v = ui::DDMatchColor(s.get(), c.colour);
    EXPECT_LT(v, 65536u);
    EXPECT_EQ(v, c.native);
    EXPECT_EQ(At(*s, 0, 0), before);
  }
  // kInvalidColour comes back unchanged, and the same value reports a match on a lost surface.
  EXPECT_EQ(ui::DDMatchColor(s.get(), ui::kInvalidColour), ui::kInvalidColour);
  s->MarkLost();
  EXPECT_EQ(ui::DDMatchColor(s.get(), kWhite), ui::kInvalidColour);
  EXPECT_LT(ui::DDSetSourceKey(s.get(), kWhite), 0);
}

TEST(ClearSurface, BlackensAndAcceptsAMissingSurface) {
  EXPECT_EQ(ui::DDClearSurface(nullptr), 0);
  auto s = Solid(5, 2, kWhite);
  EXPECT_EQ(ui::DDClearSurface(s.get()), 0);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(At(*s, x, 1), 0);
}

TEST(BitmapCopies, ZeroSizeMeansTheWholeBitmapAndReloadStretches) {
  platform::Bitmap bitmap{2, 2, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}};  // red green / blue white
  auto s = Solid(4, 4, 0);
  // Width and height of 0 select the full 2x2 bitmap. Stretched to 4x4, each of its pixels covers
  // a 2x2 block, so the four corners show the four colours.
  ASSERT_EQ(ui::DDBlitBitmap(s.get(), &bitmap, 0, 0, 0, 0), 0);
  EXPECT_EQ(At(*s, 0, 0), Native(0x0000FF));
  EXPECT_EQ(At(*s, 3, 0), Native(0x00FF00));
  EXPECT_EQ(At(*s, 0, 3), Native(0xFF0000));
  EXPECT_EQ(At(*s, 3, 3), Native(0xFFFFFF));
  // A region: the bottom-right pixel alone fills the surface.
  ASSERT_EQ(ui::DDBlitBitmap(s.get(), &bitmap, 1, 1, 1, 1), 0);
  EXPECT_EQ(At(*s, 0, 0), Native(0xFFFFFF));
  EXPECT_LT(ui::DDBlitBitmap(s.get(), &bitmap, 1, 1, 2, 2), 0);  // outside the bitmap
  EXPECT_EQ(ui::DDBlitBitmap(nullptr, &bitmap, 0, 0, 0, 0), platform::kErrGeneric);
  EXPECT_EQ(ui::DDBlitBitmap(s.get(), nullptr, 0, 0, 0, 0), platform::kErrGeneric);

  // Reloading a skin bitmap into a surface of another size stretches it.
  auto small = Solid(30, 15, kBlue);
  ASSERT_EQ(ui::DDReLoadBitmap(nullptr, small.get(), 112), 0);  // the knob sheet, 480x240, into 30x15
  EXPECT_EQ(At(*small, 0, 0), Native(ui::kKeyMagenta));         // the sheet's corner is transparent
}

TEST(SkinLoading, MissingOrDamagedBitmapsGiveNothing) {
  const std::string folder = testing::TempDir() + "/damaged_skin";
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/500.png") << "not a picture"; }
  const platform::SkinFolder skin(folder);
  platform::Display display(nullptr);
  // A file that exists but can't be decoded gives null, just as an id with no file in the folder
  // does.
  EXPECT_EQ(ui::LoadResourceBitmap(&skin, 500), nullptr);
  EXPECT_EQ(ui::LoadResourceBitmap(&skin, 501), nullptr);
  EXPECT_EQ(ui::DDLoadBitmap(&skin, &display, 500), nullptr);
  // An id the folder lacks comes from the default skin.
  auto knob = ui::DDLoadBitmap(&skin, &display, 112);
  ASSERT_NE(knob, nullptr);
  EXPECT_EQ(knob->Width(), 480);

  ui::Widget widget;
  // After a failed load the widget has no picture, so Draw reports false as well.
  EXPECT_FALSE(widget.LoadImage(&skin, &display, 500));
  auto target = Solid(800, 480, kBlue);
  EXPECT_FALSE(widget.Draw(target.get()));
  EXPECT_EQ(ui::DDCopyBitmapToSur(&skin, target.get(), 0, 0, 10, 10, 500, 0, 0, 0, 0), platform::kErrGeneric);
  EXPECT_EQ(At(*target, 5, 5), Native(kBlue));
}

TEST(LostSurfaces, AreRestoredAndReloadedFromTheirIdOrTheDrawIsAbandoned) {
  platform::Display display(nullptr);
  // A panel owns its canvas and knows its bitmap id: after a loss, Present
  // restores it, reloads the picture and shows it as if nothing happened.
  ui::Panel panel;
  ASSERT_TRUE(panel.LoadBackground(nullptr, &display, 124));
  panel.SetPosition(0, 0);
  // This picture, presented before any loss, is the reference for the cases below.
  auto expected = Solid(800, 480, kBlue);
  ASSERT_TRUE(panel.Present(expected.get()));

  struct Case {
    bool restoreWorks;
    bool presented;
  } cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    auto target = Solid(800, 480, kBlue);
    panel.canvas()->MarkLost(c.restoreWorks);
    EXPECT_EQ(panel.Present(target.get()), c.presented);
    // Comparing 800 * 480 values in one run relies on rows lying back to back, with no padding
    // between them.
    const bool same = std::equal(target->Pixels(), target->Pixels() + 800 * 480, expected->Pixels());
    EXPECT_EQ(same, c.presented);
    // A mismatch alone could also mean a half-drawn picture, so a pixel is checked for the
    // original blue.
    if (!c.presented) {
      EXPECT_EQ(At(*target, 300, 200), Native(kBlue));
    }
  }

  // A sprite on a shared sheet: restored (no id to reload from) and drawn, or given up.
  for (const Case& c : cases) {
    auto sheet = Solid(120, 60, kGreen);
    ui::Widget sprite;
    // The sprite is handed a bare pointer. The sheet is declared first and so is destroyed after
    // the sprite.
    sprite.SetSheet(sheet.get(), 60, 60);
    auto target = Solid(60, 60, kBlue);
    sheet->MarkLost(c.restoreWorks);
    EXPECT_EQ(sprite.DrawSprite(target.get()), c.presented);
    EXPECT_EQ(At(*target, 10, 10), c.presented ? 0 : Native(kBlue));  // restored memory is black
  }
}

TEST(InitFailure, NamesTheFlippingProblemAndDestroysTheWindow) {
  // Only kErrNoFlipHardware has its own text; other codes share the general one. The last code is
  // above the int32_t maximum, hence the cast, which makes it negative.
  struct Case {
    int32_t code;
    const char* message;
  } cases[] = {
      {platform::kErrNoFlipHardware, "******** Display driver doesn't support flipping surfaces. ********"},
      {platform::kErrGeneric, "Create primary surface FAILED"},
      {static_cast<int32_t>(0x88760091), "Create primary surface FAILED"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> boxes;
    platform::SetMessageBoxSink(
        [&](const std::string& text, const std::string& caption) { boxes.emplace_back(text, caption); });
    RecordingPoster window;
    EXPECT_EQ(ui::ReportInitFailure(&window, c.code, "%s", ui::PrimarySurfaceFailureMessage(c.code)), c.code);
    // The sink holds a reference to boxes, so it is removed before the ASSERT lines, which leave
    // the test at once on failure and would let it outlive the vector.
    platform::SetMessageBoxSink(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, c.message);
    EXPECT_EQ(boxes[0].second, "Error");
    ASSERT_EQ(window.posts().size(), 1u);
    EXPECT_EQ(window.posts()[0].id, platform::kMsgDestroy);
  }
}

TEST(InitDisplay, CreatesTheScreenAndPaintsTheSplash) {
  ui::DisplayState state;
  ASSERT_EQ(ui::InitDisplay(state, nullptr, nullptr, nullptr), 0);
  ASSERT_NE(state.primary, nullptr);
  EXPECT_EQ(state.primary->Width(), 800);
  EXPECT_EQ(state.primary->Height(), 480);
  EXPECT_EQ(At(*state.primary, 2, 2), 0);            // black around the record
  // The sampled point is (400, 120), in the middle column and 100 rows above row 220.
  EXPECT_NE(At(*state.primary, 400, 220 - 100), 0);  // the record's grooves
}

}  // namespace
