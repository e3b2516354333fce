// Dialog units to pixels.
#include <gtest/gtest.h>

#include <map>

#include "tools/linetest/dialog_layout.h"

namespace {

using linetest::BaseUnits;
using linetest::Rect;

::testing::AssertionResult Same(const Rect& a, const Rect& b) {
  // Compares the four fields itself, so a mismatch prints both rectangles as "(x,y WxH)" in the
  // failure text.
  if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << "," << a.y << " " << a.width << "x" << a.height << ") vs ("
                                       << b.x << "," << b.y << " " << b.width << "x" << b.height << ")";
}

// The horizontal unit is the width of 52 letters divided by 52 and rounded to the nearest pixel:
// 338 / 52 = 6.5 gives 7, while 337 / 52 = 6.48 gives 6. The height passes through unchanged.
TEST(LinetestDialogUnits, BaseUnitsFromTheFontMetrics) {
  struct Case {
    int alphabetWidth;
    int height;
    BaseUnits expected;
  } cases[] = {
      {312, 13, {6, 13}},  // exactly 6 px a letter
      {338, 13, {7, 13}},  // 6.5 rounds up
      {337, 13, {6, 13}},
      {364, 16, {7, 16}},
  };
  for (const Case& c : cases) {
    const BaseUnits b = linetest::BaseUnitsOf(c.alphabetWidth, c.height);
    EXPECT_EQ(b.x, c.expected.x) << c.alphabetWidth;
    EXPECT_EQ(b.y, c.expected.y) << c.alphabetWidth;
  }
}

TEST(LinetestDialogUnits, ToPixelsRoundsEdges) {
  const BaseUnits classic{6, 13};  // an 8-point dialog font at 96 dpi
  EXPECT_TRUE(Same(linetest::ToPixels(linetest::kDialogUnits, classic), {0, 0, 326, 180}));
  // Edges are rounded, and sizes are the difference between them. Left is 95 * 6 / 4 = 142.5, so
  // 143; right is (95 + 119) * 6 / 4 = 321, so the width is 178. Rounding the width by itself,
  // 178.5, would give 179.
  EXPECT_TRUE(Same(linetest::ToPixels({95, 13, 119, 33}, classic), {143, 21, 178, 54}));
  EXPECT_TRUE(Same(linetest::ToPixels({89, 96, 33, 14}, {7, 13}), {156, 156, 58, 23}));
}

TEST(LinetestDialogUnits, ControlsThatTouchInUnitsTouchInPixels) {
  std::map<int, Rect> byId;
  for (const auto& c : linetest::DialogControls()) byId[c.id] = c.units;
  const int row[] = {linetest::kSendButtonId, linetest::kClearSendButtonId, linetest::kClearReceiveButtonId};
  // These ranges reach every remainder of x modulo 4 and of y modulo 8, the divisors in the
  // conversion, so each rounding fraction occurs.
  for (int x = 5; x <= 9; ++x) {
    for (int y = 11; y <= 18; ++y) {
      const BaseUnits base{x, y};
      for (int i = 0; i + 1 < 3; ++i) {
        const Rect left = linetest::ToPixels(byId[row[i]], base);
        const Rect right = linetest::ToPixels(byId[row[i + 1]], base);
        EXPECT_EQ(left.x + left.width, right.x) << "base " << x << "x" << y << " button " << row[i];
      }
      const Rect last = linetest::ToPixels(byId[linetest::kClearReceiveButtonId], base);
      EXPECT_EQ(last.x + last.width, linetest::ToPixels(linetest::kDialogUnits, base).width) << "flush with the edge";
    }
  }
}

}  // namespace
