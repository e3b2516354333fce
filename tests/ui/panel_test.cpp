// Panels: background loading, canvas wiping, presentation and readiness.
#include <gtest/gtest.h>

#include "tests/ui/test_surfaces.h"
#include "ui/panel.h"

using platform::Rect;
using uitest::At;
using uitest::Native;
using uitest::Solid;

namespace {

// Checks a panel by drawing it onto plain surfaces and probing single pixels. A background has to
// be loaded first, because presenting and clearing both fail without one; drawing then goes to the
// canvas, and Present copies that to the target at the panel's position. Colours are written
// 0xBBGGRR, so 0xFF0000 is blue, and Native converts them to the 565 values that At reads back.
constexpr uint32_t kBlue = 0xFF0000, kWhite = 0xFFFFFF;

TEST(Panel, LoadsItsBackgroundOnce) {
  platform::Display display(nullptr);
  ui::Panel panel;
  ASSERT_TRUE(panel.LoadBackground(nullptr, &display, 124));
  platform::Surface* canvas = panel.canvas();
  EXPECT_EQ(panel.width(), 660);
  EXPECT_EQ(panel.height(), 400);
  // Loading the same id again succeeds but keeps the existing canvas, so a pointer taken earlier
  // stays valid.
  EXPECT_TRUE(panel.LoadBackground(nullptr, &display, 124));
  EXPECT_EQ(panel.canvas(), canvas);
}

TEST(Panel, WithoutABackgroundPresentsNothing) {
  platform::Display display(nullptr);
  ui::Panel panel;
  EXPECT_FALSE(panel.LoadBackground(nullptr, &display, 9999));
  panel.SetPosition(10, 10);
  auto target = Solid(800, 480, kBlue);
  EXPECT_FALSE(panel.Present(target.get()));
  EXPECT_FALSE(panel.ClearCanvas());
  EXPECT_EQ(At(*target, 20, 20), Native(kBlue));
}

TEST(Panel, ComposesOnTheCanvasAndPresentsItKeyedAtItsPlace) {
  platform::Display display(nullptr);
  ui::Panel panel;
  ASSERT_TRUE(panel.LoadBackground(nullptr, &display, 124));
  ASSERT_TRUE(panel.SetColorKey(ui::kKeyMagenta));
  panel.SetPosition(120, 62);
  EXPECT_EQ(panel.rect(), (Rect{120, 62, 780, 462}));

  const Rect spot{100, 100, 110, 104};
  ui::Panel::ClearRect(panel.canvas(), &spot);
  auto target = Solid(800, 480, kBlue);
  ASSERT_TRUE(panel.Present(target.get()));
  // Canvas point (105, 102) is inside the cleared spot and lands at (225, 164) on the target. The
  // spot is black, not the magenta key, so it is copied and covers the blue.
  EXPECT_EQ(At(*target, 120 + 105, 62 + 102), 0);  // the cleared spot
  EXPECT_EQ(At(*target, 120, 62), Native(kBlue));  // the rounded corner is transparent
  EXPECT_NE(At(*target, 120 + 300, 62 + 200), Native(kBlue));

  ASSERT_TRUE(panel.ClearCanvas());  // wipes the spot again
  ASSERT_TRUE(panel.Present(target.get()));
  EXPECT_NE(At(*target, 120 + 105, 62 + 102), 0);
}

TEST(Panel, ClearRectDefaultsToTheScreenAndStaysInsideTheSurface) {
  auto screen = Solid(800, 480, kWhite);
  ui::Panel::ClearRect(screen.get(), nullptr);
  EXPECT_EQ(At(*screen, 0, 0), 0);
  EXPECT_EQ(At(*screen, 799, 479), 0);
  auto small = Solid(10, 10, kWhite);
  ui::Panel::ClearRect(small.get(), nullptr);  // larger than the surface: clipped
  EXPECT_EQ(At(*small, 9, 9), 0);
  const Rect partly{5, 5, 50, 50};
  auto other = Solid(10, 10, kWhite);
  // The rectangle runs to 50 but the surface ends at 10: pixels 5 to 9 are wiped, and (4, 4) just
  // outside stays white.
  ui::Panel::ClearRect(other.get(), &partly);
  EXPECT_EQ(At(*other, 4, 4), Native(kWhite));
  EXPECT_EQ(At(*other, 9, 9), 0);
}

TEST(Panel, IsReadyOnlyAfterItsFirstDrawSinceShown) {
  ui::Panel panel;
  EXPECT_FALSE(panel.IsReady());
  panel.StepOpening();
  EXPECT_TRUE(panel.IsReady());
  panel.Show(true);
  EXPECT_FALSE(panel.IsReady());
  EXPECT_TRUE(panel.shown());
  panel.StepOpening();
  EXPECT_TRUE(panel.IsReady());
}

}  // namespace
