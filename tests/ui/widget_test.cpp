// Widgets and sliders: change counting, placement, sprite frames, fader and
// progress geometry, probed on the pixels they draw.
#include <gtest/gtest.h>

#include "tests/ui/test_surfaces.h"
#include "ui/slider.h"
#include "ui/widget.h"

using platform::Rect;
using uitest::At;
using uitest::Native;
using uitest::Solid;

namespace {

constexpr uint32_t kBlue = 0xFF0000, kGreen = 0x00FF00, kRed = 0x0000FF, kGrey = 0x808080, kYellow = 0x00FFFF;

TEST(Widget, SetPositionClampsToTheScreen) {
  auto image = Solid(60, 60, kGreen);
  // The image is set before the position because the limits depend on its size: on an 800x480
  // screen a 60x60 widget can go no further than 800 - 60 = 740 and 480 - 60 = 420.
  struct Case {
    int x, y, wantX, wantY;
  } cases[] = {{-10, 500, 0, 420}, {790, -3, 740, 0}, {100, 200, 100, 200}};
  for (const Case& c : cases) {
    ui::Widget w;
    ASSERT_TRUE(w.SetImages(image.get(), nullptr, nullptr, nullptr, nullptr));
    w.SetPosition(c.x, c.y);
    EXPECT_EQ(w.GetPosition(), (ui::Point{c.wantX, c.wantY}));
  }
}

TEST(Widget, CountsOnlyRealChanges) {
  auto image = Solid(10, 10, kGreen);
  ui::Widget w;
  w.SetImages(image.get(), image.get(), image.get(), image.get(), nullptr);
  w.SetText(u"ECHO");
  EXPECT_TRUE(w.TakeRedraw());   // new widget plus the text
  EXPECT_FALSE(w.TakeRedraw());  // nothing since

  // The lambdas capture nothing, so they convert to plain function pointers. The "same" cases also
  // pin down the defaults of a new widget: unlit, frame 0, position (0, 0).
  struct Case {
    const char* what;
    void (*change)(ui::Widget&);
    bool redraw;
  } cases[] = {
      {"same text", [](ui::Widget& x) { x.SetText(u"ECHO"); }, false},
      {"other text", [](ui::Widget& x) { x.SetText(u"FLANGE"); }, true},
      {"same state", [](ui::Widget& x) { x.SetState(ui::kUnlit); }, false},
      {"other state", [](ui::Widget& x) { x.SetState(ui::kLit); }, true},
      {"same frame", [](ui::Widget& x) { x.SetFrame(0); }, false},
      {"other frame", [](ui::Widget& x) { x.SetFrame(5); }, true},
      {"same position", [](ui::Widget& x) { x.SetPosition(0, 0); }, false},
      {"hidden", [](ui::Widget& x) { x.SetVisible(false); }, true},
      {"colours only", [](ui::Widget& x) { x.SetTextColors(0, 0); }, false},
      {"invalidate", [](ui::Widget& x) { x.Invalidate(); }, true},
  };
  for (const Case& c : cases) {
    // A new widget per case, so no change carries over into the next. Its initial redraw is taken
    // before the change, and the second TakeRedraw afterwards shows that one change asks for one
    // redraw only.
    ui::Widget fresh;
    fresh.SetImages(image.get(), image.get(), image.get(), image.get(), nullptr);
    fresh.SetText(u"ECHO");
    fresh.TakeRedraw();
    c.change(fresh);
    EXPECT_EQ(fresh.TakeRedraw(), c.redraw) << c.what;
    EXPECT_FALSE(fresh.TakeRedraw()) << c.what;
  }
}

TEST(Widget, DrawsTheImageOfItsStateAndNothingWithoutOne) {
  // SetImages takes the images in the order unlit, lit, lit and marked, unlit and marked, then the
  // text background. The fourth is left null below, so that state must return false and leave the
  // target blue, with no other image standing in.
  auto unlit = Solid(4, 4, kGrey), lit = Solid(4, 4, kGreen), litMarked = Solid(4, 4, kYellow);
  struct Case {
    int state;
    bool drawn;
    uint32_t colour;
  } cases[] = {{ui::kLitMarked, true, kYellow},
               {ui::kLit, true, kGreen},
               {ui::kUnlit, true, kGrey},
               {ui::kUnlitMarked, false, kBlue}};
  for (const Case& c : cases) {
    ui::Widget w;
    w.SetImages(unlit.get(), lit.get(), litMarked.get(), nullptr, nullptr);
    w.SetPosition(10, 10);
    w.SetState(c.state);
    auto target = Solid(800, 480, kBlue);
    EXPECT_EQ(w.Draw(target.get()), c.drawn);
    EXPECT_EQ(At(*target, 11, 11), Native(c.colour));
  }
  ui::Widget empty;
  auto target = Solid(800, 480, kBlue);
  EXPECT_FALSE(empty.Draw(target.get()));
  EXPECT_FALSE(empty.DrawSprite(target.get()));
}

TEST(Widget, StretchesToItsDrawSize) {
  auto image = Solid(4, 4, kGreen);
  ui::Widget w;
  w.SetImages(image.get(), nullptr, nullptr, nullptr, nullptr);
  w.UseDrawSize(true);
  w.SetDrawSize(40, 8);
  // The 4x4 image now covers x 6 to 45 and y 9 to 16. The probes are its last pixel and the first
  // one beyond it in either direction.
  w.Move(6, 9);
  auto target = Solid(100, 100, kBlue);
  ASSERT_TRUE(w.Draw(target.get()));
  EXPECT_EQ(At(*target, 45, 16), Native(kGreen));
  EXPECT_EQ(At(*target, 46, 16), Native(kBlue));
  EXPECT_EQ(At(*target, 45, 17), Native(kBlue));
}

TEST(Widget, SpriteFramesRunLeftToRightThenDown) {
  // A 480x240 sheet of 60x60 frames, each frame a colour of its own.
  auto sheet = Solid(480, 240, 0);
  // Gives equal bytes from 0x20 for frame 0 to 0x9C for frame 31, so no byte carries into the next
  // and the frames stay distinct greys, none of them the blue of the target.
  auto frameColour = [](int f) { return static_cast<uint32_t>(0x040404 * (f + 8)); };
  for (int f = 0; f < 32; ++f)
    uitest::FillRect(*sheet, Rect{(f % 8) * 60, (f / 8) * 60, (f % 8) * 60 + 60, (f / 8) * 60 + 60}, frameColour(f));
  ui::Widget knob;
  knob.SetSheet(sheet.get(), 60, 60);
  knob.SetPosition(256, 214);
  // The first frame, the end of the first row of eight, the starts of the second and third rows,
  // and the last frame. Frame 8 must wrap to column 0 of row 1.
  for (int frame : {0, 7, 8, 16, 31}) {
    knob.SetFrame(frame);
    auto target = Solid(800, 480, kBlue);
    ASSERT_TRUE(knob.DrawSprite(target.get()));
    EXPECT_EQ(At(*target, 256, 214), Native(frameColour(frame))) << frame;
    // 256 + 59 and 214 + 59: the frame's last pixel. The next one diagonally must still be blue,
    // or more than one frame was copied.
    EXPECT_EQ(At(*target, 315, 273), Native(frameColour(frame))) << frame;
    EXPECT_EQ(At(*target, 316, 274), Native(kBlue));
  }
}

// Text drawn into the image (with a text background) replaces earlier text;
// text drawn over the image lands on the target.
TEST(Widget, TextIntoTheImageDoesNotAccumulate) {
  // The label writes its text into `image` itself; `clean` is the untouched copy from which the
  // old text is wiped before new text goes in.
  auto image = Solid(80, 21, kGrey), clean = Solid(80, 21, kGrey);
  ui::Widget label;
  label.SetImages(image.get(), image.get(), image.get(), image.get(), clean.get());
  label.fontHeight = 18;
  label.SetTextColors(0x000000, 0x000000);
  label.SetText(u"8888");
  auto target = Solid(800, 480, kBlue);
  ASSERT_TRUE(label.Draw(target.get()));
  label.SetText(u"1");
  ASSERT_TRUE(label.Draw(target.get()));
  // "8888" spans most of the box; "1" only its middle: the outer columns are clean again.
  for (int y = 0; y < 21; ++y) {
    EXPECT_EQ(At(*image, 12, y), Native(kGrey)) << y;
    EXPECT_EQ(At(*image, 67, y), Native(kGrey)) << y;
  }
  // Without ink in the middle the checks above would also pass for a label that drew nothing. The
  // exact count depends on the font, so only a lower bound is asked for.
  int inked = 0;
  for (int y = 0; y < 21; ++y)
    for (int x = 30; x < 50; ++x) inked += At(*image, x, y) != Native(kGrey);
  EXPECT_GT(inked, 5);
}

std::unique_ptr<platform::Surface> Thumb(int w, int h) { return Solid(w, h, kRed); }

TEST(Slider, RangeAndValuesAreClamped) {
  ui::Slider s;
  // A new slider already wants a redraw; taking it here lets the check after SetRange see only the
  // change of range.
  s.TakeRedraw();
  s.SetRange(0, 63);
  EXPECT_EQ(s.GetValue(), 0);
  EXPECT_TRUE(s.TakeRedraw());
  struct Case {
    int set, want;
  } cases[] = {{200, 63}, {-5, 0}, {40, 40}};
  for (const Case& c : cases) {
    s.SetValue(c.set);
    EXPECT_EQ(s.GetValue(), c.want);
  }
  s.TakeRedraw();
  s.SetValue(40);
  EXPECT_FALSE(s.TakeRedraw());
  // A coordinate of -1 keeps the present one: here only y changes, and (-1, -1) below changes
  // nothing.
  s.SetPosition(-1, 7);
  EXPECT_TRUE(s.TakeRedraw());
  s.SetPosition(-1, -1);
  EXPECT_FALSE(s.TakeRedraw());
}

TEST(Slider, CrossfaderThumbSitsAtBothEnds) {
  // Track 134x30 (also the fill), thumb 19x30, range 0-63: the thumb lands on
  // (0,0,18,30) at 0 and (115,0,133,30) at 63, stretched to 18 pixels.
  auto clean = Solid(134, 30, kGrey), track = Solid(134, 30, kGrey), fill = Solid(134, 30, kGrey);
  auto thumb = Thumb(19, 30);
  // The thumb's left edge travels 134 - 19 = 115 pixels, so value 32 puts it at 32 * 115 / 63 = 58
  // and its right edge at 58 + 18 = 76.
  struct Case {
    int value, left, right;
  } cases[] = {{0, 0, 18}, {63, 115, 133}, {32, 58, 76}};
  for (const Case& c : cases) {
    ui::Slider x;
    x.Attach(clean.get(), track.get(), fill.get(), thumb.get(), thumb.get(), nullptr);
    x.SetMode(ui::kHorizontal);
    x.SetRange(0, 63);
    x.SetValue(c.value);
    x.SetPosition(336, 430);
    auto target = Solid(800, 480, kBlue);
    ASSERT_TRUE(x.DrawFader(target.get()));
    // Reads one row at half the slider's height, 430 + 15. Track and fill are both grey, so red
    // can only be the thumb.
    for (int col = 0; col < 134; ++col) {
      const bool inThumb = col >= c.left && col < c.right;
      EXPECT_EQ(At(*target, 336 + col, 445), Native(inThumb ? kRed : kGrey)) << c.value << " col " << col;
    }
  }
}

TEST(Slider, VerticalFaderMovesItsThumbWithoutSmearing) {
  auto clean = Solid(40, 170, kGrey), track = Solid(40, 170, kGrey);
  // The track image starts out grey and only the clean one holds the key colour. Blue beside the
  // thumb therefore means that the clean pixels replaced the track's and were then skipped as
  // transparent.
  uitest::FillRect(*clean, Rect{0, 0, 40, 170}, ui::kKeyMagenta);  // a fully transparent track
  auto thumb = Thumb(40, 20);
  ui::Slider fader;
  fader.Attach(clean.get(), track.get(), clean.get(), thumb.get(), thumb.get(),
               nullptr);  // fill = the track image, as the skin does
  fader.SetColorKey(ui::kKeyMagenta);
  fader.SetMode(ui::kVertical);
  fader.SetRange(0, 63);
  fader.SetPosition(200, 244);
  // The highest value is at the top. The thumb travels 170 - 20 = 150 rows, so value 32 puts it at
  // 150 - 32 * 150 / 63 = 150 - 76 = 74.
  struct Case {
    int value, top;
  } cases[] = {{63, 0}, {0, 150}, {32, 74}};
  // One fader goes through all values while the target is new each time, so a second red patch
  // could only come from a thumb left in the fader's own images.
  for (const Case& c : cases) {
    fader.SetValue(c.value);
    auto target = Solid(800, 480, kBlue);
    ASSERT_TRUE(fader.DrawFader(target.get()));
    for (int y = 0; y < 170; ++y) {
      const bool inThumb = y >= c.top && y < c.top + 20;
      EXPECT_EQ(At(*target, 220, 244 + y), Native(inThumb ? kRed : kBlue)) << c.value << " row " << y;
    }
  }
}

TEST(Slider, ProgressBarSplitsIntoThreeParts) {
  // The range equals the width in pixels, so one unit is one column. The fill ends at the smaller
  // of the two values: 450 with a second value of 300 gives 300 green columns, no yellow and 300
  // grey.
  struct Case {
    int value, second, fillEnd, secondEnd;
  } cases[] = {{300, 450, 300, 450}, {450, 300, 300, 300}, {0, 600, 0, 600}, {600, 600, 600, 600}};
  for (const Case& c : cases) {
    auto clean = Solid(600, 8, kGrey), track = Solid(600, 8, kGrey);
    auto fill = Solid(600, 8, kGreen), second = Solid(600, 8, kYellow);
    ui::Slider bar;
    bar.Attach(clean.get(), track.get(), fill.get(), nullptr, nullptr, second.get());
    bar.SetRange(0, 600);
    bar.SetValue(c.value);
    bar.SetSecondValue(c.second);
    bar.SetPosition(100, 176);
    auto target = Solid(800, 480, kBlue);
    ASSERT_TRUE(bar.DrawProgress(target.get()));
    int fillCount = 0, secondCount = 0, cleanCount = 0;
    for (int x = 0; x < 600; ++x) {
      const uint16_t p = At(*target, 100 + x, 180);
      fillCount += p == Native(kGreen);
      secondCount += p == Native(kYellow);
      cleanCount += p == Native(kGrey);
    }
    EXPECT_EQ(fillCount, c.fillEnd) << c.value << "/" << c.second;
    EXPECT_EQ(secondCount, c.secondEnd - c.fillEnd) << c.value << "/" << c.second;
    EXPECT_EQ(cleanCount, 600 - c.secondEnd) << c.value << "/" << c.second;
  }
}

TEST(Slider, WithoutTrackOrWithAnEmptyRangeNothingBreaks) {
  ui::Slider none;
  auto target = Solid(800, 480, kBlue);
  EXPECT_FALSE(none.DrawFader(target.get()));
  EXPECT_FALSE(none.DrawProgress(target.get()));
  auto clean = Solid(50, 10, kGrey), track = Solid(50, 10, kGrey), fill = Solid(50, 10, kGreen);
  ui::Slider zero;
  zero.Attach(clean.get(), track.get(), fill.get(), nullptr, nullptr, fill.get());
  // Both draws still succeed but show only the clean background: the probe in the middle is grey,
  // not the green of the fill.
  zero.SetRange(0, 0);  // a maximum of 0 would divide by zero
  EXPECT_TRUE(zero.DrawFader(target.get()));
  EXPECT_TRUE(zero.DrawProgress(target.get()));
  EXPECT_EQ(At(*target, 25, 5), Native(kGrey));
}

}  // namespace
