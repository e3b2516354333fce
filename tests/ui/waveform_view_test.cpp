// Waveform view: the glide and its redraw test, incremental scrolling against a
// whole redraw, cue and loop marks, the start filling in while a track decodes,
// and the two screen columns the view never touches.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "audio/peak_store.h"
#include "tests/ui/test_surfaces.h"
#include "ui/waveform_view.h"

using uitest::At;
using uitest::Native;
using uitest::Solid;

namespace {

// Colours are written 0xBBGGRR, with red in the low byte, so they go through Native before they
// are compared with a screen pixel.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kWhite = 0xFFFFFF, kYellow = 0x00FFFF, kCyan = 0xFFFF00;
constexpr uint32_t kBlack = 0, kSentinel = 0xFF0000;  // blue: the "screen background"
constexpr int kTop = 200;                             // the band's first screen row
constexpr int kBandRows = 50;                         // waveform rows above the label strip
constexpr float kMsPerBlock = 10.0f;                  // one column per 5 ms

// Exact for any column, as a block of 10 ms gives 5 ms per column: column 1050 is 5250 ms. It
// holds only while the fixture's block time stays kMsPerBlock.
int MsOfColumn(int column) { return static_cast<int>(column * kMsPerBlock / 2); }
// The screen column of peak p while the view stands at `scroll`.
int ScreenColumn(int p, int scroll) { return 100 + p - scroll + 300; }

// A view with its own surfaces and peak store, presenting onto an 800x480 screen.
struct ViewFixture {
  // The screen starts out in the sentinel colour, which no surface handed to the view contains, so
  // a pixel the view left alone can be told from one it painted black.
  std::unique_ptr<platform::Surface> canvasA = Solid(600, 60, kBlack), canvasB = Solid(600, 60, kBlack),
                                     background = Solid(600, 60, kBlack), red = Solid(1, 100, kRed),
                                     white = Solid(1, 100, kWhite), green = Solid(1, 100, kGreen),
                                     yellow = Solid(1, 100, kYellow), cyan = Solid(1, 100, kCyan),
                                     screen = Solid(800, 480, kSentinel);
  PeakStore peaks;
  // Declared after the surfaces and the store it is given pointers to, so it is destroyed before
  // them.
  ui::WaveformView view;

  // `count` peaks whose heights follow a saw of 37 columns, so a picture
  // shifted by a wrong amount cannot match.
  explicit ViewFixture(int count = 5000) {
    peaks.SetBlockTime(kMsPerBlock);
    peaks.SetDurationMs(static_cast<uint32_t>(MsOfColumn(count)));
    AddPeaks(0, count);
    view.SetSurfaces(canvasA.get(), canvasB.get(), background.get(), red.get(), white.get(), green.get(), yellow.get(),
                     cyan.get());
    view.SetPeakStore(&peaks);
    view.SetPosition(0, kTop);
  }
  // Values run from 300 to 36 * 880 + 300 = 31980, which fits int16_t. The highest bar is then 48
  // rows, short of the 50 of the band, so a count of kBandRows can only come from a mark's line.
  static int16_t PeakValue(int p) { return static_cast<int16_t>((p % 37) * 880 + 300); }
  // Appends the half-open range [from, to). `from` must equal the number of peaks already stored,
  // or peak p no longer has the height that BarRows(p) expects.
  void AddPeaks(int from, int to) {
    std::vector<int16_t> v;
    for (int p = from; p < to; ++p) v.push_back(PeakValue(p));
    if (v.empty()) return;  // the store copies with memcpy: no null source
    peaks.AddPeaks(v.data(), static_cast<int>(v.size()));
  }
  // Draws until the glide has settled.
  void Settle() {
    // The limit of 200 draws keeps a view that never settles from hanging the test. A glide over
    // 5000 columns needs about 31, since 5000 * 0.7^31 is below 0.1.
    for (int i = 0; i < 200 && view.TakeRedraw(); ++i) view.Draw(screen.get());
  }
  void JumpTo(int column) {
    view.SetPlayPosition(MsOfColumn(column), false);
    Settle();
  }
  // Pixels of one screen column over the waveform rows, as the band shows them.
  std::vector<uint16_t> Column(int x) const {
    std::vector<uint16_t> c;
    for (int y = kTop; y < kTop + 60; ++y) c.push_back(At(*screen, x, y));
    return c;
  }
  // Leaves out the ten rows of the label strip, unlike Column, so cue numbers don't disturb the
  // count.
  int CountOf(int x, uint32_t colour) const {
    int n = 0;
    for (int y = kTop; y < kTop + kBandRows; ++y) n += At(*screen, x, y) == Native(colour);
    return n;
  }
};

// The height (in rows) the bar of peak p should have: 2 * (50 * v / 2 / 32768).
int BarRows(int p) { return 2 * (kBandRows * ViewFixture::PeakValue(p) / 2 / 32768); }

TEST(WaveformView, AGlideCloses30PercentPerDrawAndSnapsBelowATenthOfAColumn) {
  ViewFixture f;
  f.JumpTo(1000);
  EXPECT_FALSE(f.view.TakeRedraw()) << "settled and unchanged";
  EXPECT_TRUE(f.view.settled());

  // 100 columns to go: the first draw covers 30 of them and must stand at 1030.
  f.view.SetPlayPosition(MsOfColumn(1100), true);
  ASSERT_TRUE(f.view.TakeRedraw());
  f.view.Draw(f.screen.get());
  EXPECT_NEAR(f.view.currentColumn(), 1030.0f, 0.01f);
  EXPECT_FALSE(f.view.settled());
  EXPECT_TRUE(f.view.TakeRedraw()) << "still gliding";
  f.Settle();
  EXPECT_FLOAT_EQ(f.view.currentColumn(), 1100.0f);

  // 1 ms = 0.2 column: 0.06 and 0.042 closer, then 0.098 away snaps.
  f.view.SetPlayPosition(MsOfColumn(1100) + 1, true);
  f.view.Draw(f.screen.get());
  f.view.Draw(f.screen.get());
  EXPECT_NEAR(f.view.currentColumn(), 1100.102f, 0.001f);
  EXPECT_FALSE(f.view.settled());
  f.view.Draw(f.screen.get());
  EXPECT_TRUE(f.view.settled());
  EXPECT_NEAR(f.view.currentColumn(), 1100.2f, 0.0001f);
  // The three draws above were made without taking the redraw request, so a pending one is
  // consumed here before the next checks.
  f.view.TakeRedraw();
  EXPECT_FALSE(f.view.TakeRedraw());
  f.view.SetPlayPosition(MsOfColumn(1100) + 1, true);  // the same position: no change
  EXPECT_FALSE(f.view.TakeRedraw());
}

TEST(WaveformView, AMoveOfLessThanATenthOfAColumnSnapsAtOnce) {
  ViewFixture f;
  f.peaks.SetBlockTime(100.0f);  // a column is 50 ms
  // The fixture's own duration, 25000 ms, would end before the position used here. At 50 ms per
  // column, 50000 ms is column 1000.
  f.peaks.SetDurationMs(1000000);
  f.view.SetPlayPosition(50000, false);
  f.Settle();
  f.view.SetPlayPosition(50004, true);  // 0.08 column
  ASSERT_TRUE(f.view.TakeRedraw());
  f.view.Draw(f.screen.get());
  EXPECT_TRUE(f.view.settled());
  EXPECT_NEAR(f.view.currentColumn(), 1000.08f, 0.0001f);
  EXPECT_FALSE(f.view.TakeRedraw());
}

TEST(WaveformView, ScrollingInSmallStepsShowsWhatAWholeRedrawShows) {
  // Forward and backward, with marks on the way: the incrementally scrolled
  // picture must equal that of a view drawn at once at the same place.
  for (const int step : {5, 17, -3, -29, 599}) {
    // Step 599 is one less than the band's width, so old and new picture share a single column.
    // Its last two stops, 5393 and 5992, lie past the 5000 stored peaks, so the empty end is
    // compared too.
    ViewFixture moving, fresh;
    for (ViewFixture* f : {&moving, &fresh}) {
      f->view.SetCueMark(1, MsOfColumn(1210));
      f->view.SetLoopInMark(MsOfColumn(1190));
      f->view.SetLoopOutMark(MsOfColumn(1260));
    }
    moving.JumpTo(1200);
    for (int i = 0; i < 8; ++i) moving.JumpTo(1200 + step * (i + 1));
    // The fresh view goes from 0 to its target in one jump. The nearest target is 968 (step -29),
    // still more than a band of 600 away, so nothing of an older picture can be reused.
    fresh.JumpTo(1200 + step * 8);
    for (int x = 0; x < 800; ++x) ASSERT_EQ(moving.Column(x), fresh.Column(x)) << "step " << step << " column " << x;
  }
}

TEST(WaveformView, ASeekOfMoreThanABandRedrawsTheWholeBand) {
  ViewFixture f;
  f.JumpTo(1000);
  f.JumpTo(2500);
  EXPECT_EQ(f.view.scrollColumn(), 2500);
  int checked = 0;
  for (int x = 100; x < 700; ++x) {
    if (x == 399 || x == 400) continue;
    // The inverse of ScreenColumn: x = 100 shows peak 2200 and x = 699 shows peak 2799.
    const int p = 2500 - 300 + (x - 100);
    ASSERT_EQ(f.CountOf(x, kRed), BarRows(p)) << "column " << x;
    ++checked;
  }
  EXPECT_EQ(checked, 598);
}

TEST(WaveformView, LeavesTheTwoMiddleScreenColumnsToTheBackground) {
  ViewFixture f;
  f.JumpTo(1000);
  for (int y = kTop; y < kTop + 60; ++y) {
    EXPECT_EQ(At(*f.screen, 399, y), Native(kSentinel));
    EXPECT_EQ(At(*f.screen, 400, y), Native(kSentinel));
  }
  // The middle columns 399 and 400 would hold peaks 999 and 1000, so their neighbours show 998 and
  // 1001. Those bars are 48 and 2 rows high, so a shift by one column would be noticed.
  EXPECT_EQ(f.CountOf(398, kRed), BarRows(1000 - 2));
  EXPECT_EQ(f.CountOf(401, kRed), BarRows(1000 + 1));
  EXPECT_EQ(At(*f.screen, 99, kTop + 25), Native(kSentinel));
  EXPECT_EQ(At(*f.screen, 700, kTop + 25), Native(kSentinel));
}

TEST(WaveformView, ACueNearTheLeftEdgeDrawsItsLineWithItsNumberCut) {
  ViewFixture f;
  f.JumpTo(300);
  // With the view at 300 the band begins at peak 0, so this line falls on x = 105, and a number
  // around it has only five columns to its left.
  f.view.SetCueMark(0, MsOfColumn(5));
  ASSERT_TRUE(f.view.TakeRedraw());
  f.view.Draw(f.screen.get());
  EXPECT_EQ(f.CountOf(ScreenColumn(5, 300), kWhite), kBandRows) << "a full-height line";
  int labelPixels = 0;
  for (int x = 100; x <= 106; ++x)
    for (int y = kTop + kBandRows; y < kTop + 60; ++y) labelPixels += At(*f.screen, x, y) != Native(kBlack);
  EXPECT_GT(labelPixels, 0) << "the visible part of the number";
  EXPECT_EQ(At(*f.screen, 99, kTop + 55), Native(kSentinel)) << "nothing left of the band";
}

TEST(WaveformView, MovingACueTakesItsLineAndNumberAlongAndKeepsItsNeighbours) {
  ViewFixture f;
  f.JumpTo(1000);
  f.view.SetCueMark(1, MsOfColumn(1050));
  // The lines stand at x = 450 and 455. Wiping cue 1's number must therefore not leave a gap in
  // cue 2's line or number.
  f.view.SetCueMark(2, MsOfColumn(1055));  // in the old number's columns
  f.Settle();
  f.view.SetCueMark(1, MsOfColumn(1100));
  f.Settle();
  ViewFixture fresh;
  fresh.view.SetCueMark(1, MsOfColumn(1100));
  fresh.view.SetCueMark(2, MsOfColumn(1055));
  fresh.JumpTo(1000);
  for (int x = 100; x < 700; ++x) ASSERT_EQ(f.Column(x), fresh.Column(x)) << "column " << x;
  EXPECT_EQ(f.CountOf(ScreenColumn(1055, 1000), kCyan), kBandRows);
  EXPECT_EQ(f.CountOf(ScreenColumn(1100, 1000), kYellow), kBandRows);
  EXPECT_EQ(f.CountOf(ScreenColumn(1050, 1000), kRed), BarRows(1050));
}

TEST(WaveformView, MarkCallsOnlyStoreUntilTheNextDrawAndBadCueIndicesDoNothing) {
  ViewFixture f;
  f.JumpTo(1000);
  // Valid cue indices are 0 to 2. Both bad calls name a position inside the band, where a stored
  // mark would matter.
  f.view.SetCueMark(3, MsOfColumn(1000));
  f.view.SetCueMark(-1, MsOfColumn(1000));
  f.view.ClearCueMark(3);
  EXPECT_FALSE(f.view.TakeRedraw());

  const std::vector<uint16_t> untouched = f.Column(ScreenColumn(1010, 1000));
  std::thread playback([&] { f.view.SetLoopInMark(MsOfColumn(1010)); });
  // The join comes before the screen and the view are read again, so the two threads do not touch
  // them at the same time.
  playback.join();
  EXPECT_EQ(f.Column(ScreenColumn(1010, 1000)), untouched) << "nothing drawn off the UI thread";
  ASSERT_TRUE(f.view.TakeRedraw());
  f.view.Draw(f.screen.get());
  EXPECT_EQ(f.CountOf(ScreenColumn(1010, 1000), kGreen), kBandRows);
}

TEST(WaveformView, ALoopIsGreenBetweenItsGreenMarksAndTheRestRed) {
  ViewFixture f;
  f.JumpTo(300);
  f.view.SetLoopInMark(MsOfColumn(100));
  f.view.SetLoopOutMark(MsOfColumn(200));
  f.Settle();
  struct Row {
    int p;
    uint32_t colour;
    int rows;
  };
  // Both ends of the loop and the peaks just inside and outside them. None of these peaks is a
  // multiple of 37, whose bar has 0 rows and would show no colour.
  const Row rows[] = {
      {100, kGreen, kBandRows},    {200, kGreen, kBandRows}, {101, kGreen, BarRows(101)}, {150, kGreen, BarRows(150)},
      {199, kGreen, BarRows(199)}, {99, kRed, BarRows(99)},  {201, kRed, BarRows(201)},   {50, kRed, BarRows(50)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(f.CountOf(ScreenColumn(r.p, 300), r.colour), r.rows) << "peak " << r.p;
    // The other colour must be absent, so a column painted partly red and partly green fails.
    EXPECT_EQ(f.CountOf(ScreenColumn(r.p, 300), r.colour == kRed ? kGreen : kRed), 0) << "peak " << r.p;
  }
  f.view.ClearLoopMarks();
  f.Settle();
  EXPECT_EQ(f.CountOf(ScreenColumn(150, 300), kRed), BarRows(150));
  EXPECT_EQ(f.CountOf(ScreenColumn(100, 300), kRed), BarRows(100));
}

TEST(WaveformView, TheStartFillsInWhileTheTrackDecodes) {
  // No peaks and a duration of 0; the first draw shows an empty band.
  ViewFixture f(0);
  f.Settle();
  f.AddPeaks(0, 100);
  ASSERT_TRUE(f.view.TakeRedraw());
  f.view.Draw(f.screen.get());
  EXPECT_FALSE(f.view.TakeRedraw());
  EXPECT_EQ(f.CountOf(ScreenColumn(99, 0), kRed), BarRows(99));
  EXPECT_EQ(f.CountOf(ScreenColumn(150, 0), kRed), 0);
  // Brings the store to 400 peaks. At position 0 only peaks 0 to 299 fit right of the middle, so
  // the visible start is now complete, with peak 299 in the last column, x = 699.
  f.AddPeaks(100, 400);
  ASSERT_TRUE(f.view.TakeRedraw());
  f.view.Draw(f.screen.get());
  EXPECT_EQ(f.CountOf(ScreenColumn(150, 0), kRed), BarRows(150));
  EXPECT_EQ(f.CountOf(ScreenColumn(299, 0), kRed), BarRows(299));
  EXPECT_FALSE(f.view.TakeRedraw()) << "half a band stored: the start is complete";
}

TEST(WaveformView, ResetClearsMarksAndPosition) {
  ViewFixture f;
  f.view.SetCueMark(0, MsOfColumn(1010));
  f.JumpTo(1000);
  f.view.Reset();
  f.Settle();
  EXPECT_EQ(f.view.scrollColumn(), 0);
  EXPECT_EQ(f.view.positionMs(), 0);
  // Peak 10 at scroll 0 and the cue's column 1010 at scroll 1000 both fall on x = 410, so this
  // catches a mark that was kept as well as an old picture left standing.
  EXPECT_EQ(f.CountOf(ScreenColumn(10, 0), kWhite), 0);
  EXPECT_EQ(f.CountOf(ScreenColumn(10, 0), kRed), BarRows(10));
}

}  // namespace
