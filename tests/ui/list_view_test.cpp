// List views: entries in fixed arrays, row placement, wrap-around navigation
// with scrolling, the scroll bar's thumb, and the colours of a row's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/ui/test_surfaces.h"
#include "ui/list_view.h"

using platform::Rect;
using uitest::At;
using uitest::Native;
using uitest::Solid;

namespace {

constexpr int kLeft = 120, kTop = 62;  // the browser list's place on the screen
constexpr uint32_t kGreen = 0x0000FF32, kOrange = 0x000032FF;

struct BrowserList {
  platform::Display display{nullptr};
  ui::ListView list;
  std::unique_ptr<platform::Surface> screen = Solid(800, 480, 0);
  BrowserList() { EXPECT_TRUE(ui::SetupBrowserList(list, nullptr, &display)); }
  void Fill(int n) {
    for (int i = 0; i < n; ++i) list.AddItem(u"Entry", ui::kIconAudio, ui::kIconAudio + ui::kIconSelectedOffset);
  }
  void Draw() { list.Draw(screen.get()); }
};

TEST(ListView, AppendsUpToItsCapacityAndClearsEverything) {
  ui::ListView list;
  EXPECT_FALSE(list.AddItem(nullptr, 0, 3));
  EXPECT_EQ(list.GetSelection(), -1);
  for (int i = 0; i < ui::kListCapacity; ++i) ASSERT_TRUE(list.AddItem(u"x", ui::kIconFolder, 4)) << i;
  EXPECT_FALSE(list.AddItemWithDetail(u"one too many", u"N/A", 0, 3));
  EXPECT_FALSE(list.AddItemFromAnsi("one too many", "N/A", 0, 3));
  EXPECT_EQ(list.GetCount(), ui::kListCapacity);
  EXPECT_EQ(list.GetSelection(), 0);  // the first append selects entry 0

  list.SetMarked(5);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetSelection(), -1);
  EXPECT_EQ(list.GetMarked(), -1);
  EXPECT_EQ(list.GetIcon(0), ui::kNoIcon);
  EXPECT_TRUE(list.GetName(0).Empty());
}

TEST(ListView, KeepsNamesPathsDetailsAndIconsPerEntry) {
  ui::ListView list;
  ASSERT_TRUE(list.AddItem(u"Music", ui::kIconFolder, 4));
  ASSERT_TRUE(list.AddItemWithDetail(u"a.mp3", u"128.0", ui::kIconAudio, 3));
  ASSERT_TRUE(list.AddItemFromAnsi("Beyonc\xE9.mp3", "N/A", ui::kIconAudio, 3));
  ASSERT_TRUE(list.AddItemFromAnsi(nullptr, nullptr, ui::kIconAudio, 3));

  EXPECT_EQ(list.GetName(2).View(), u"Beyonc\u00E9.mp3");
  EXPECT_TRUE(list.GetDetail(0).Empty());  // added without a detail
  EXPECT_EQ(list.GetDetail(1).View(), u"128.0");
  EXPECT_EQ(list.GetIcon(0), ui::kIconFolder);
  EXPECT_TRUE(list.SetDetail(1, u"130.0"));
  EXPECT_EQ(list.GetDetail(1).View(), u"130.0");
  EXPECT_TRUE(list.SetPath(2, u"\\Storage Card\\x.mp3"));
  EXPECT_EQ(list.GetPath(2).View(), u"\\Storage Card\\x.mp3");

  // Out of range: refused, empty, untouched.
  for (int bad : {-1, 4, 1024}) {
    EXPECT_FALSE(list.SetDetail(bad, u"x")) << bad;
    EXPECT_FALSE(list.SetPath(bad, u"x")) << bad;
    EXPECT_TRUE(list.GetPath(bad).Empty()) << bad;
    EXPECT_EQ(list.GetIcon(bad), ui::kNoIcon) << bad;
  }
  char16_t buffer[4] = {u'z', u'z', u'z', u'z'};
  EXPECT_FALSE(list.GetName(3, buffer, 4));  // an empty name leaves the buffer
  EXPECT_EQ(buffer[0], u'z');
  EXPECT_TRUE(list.GetName(0, buffer, 4));  // cut to capacity - 1
  EXPECT_EQ(std::u16string(buffer), u"Mus");
}

TEST(ListView, PlacesRowsBelowEachOtherFromTheIndentAndMargin) {
  BrowserList b;
  EXPECT_EQ(b.list.VisibleRows(), 10);
  b.Fill(3);
  EXPECT_EQ(b.list.RowRect(0), (Rect{50, 0, 600, 40}));
  EXPECT_EQ(b.list.RowRect(2), (Rect{50, 80, 600, 120}));
}

TEST(ListView, IgnoresNavigationUntilDrawnOnce) {
  BrowserList b;
  b.Fill(3);
  b.list.SelectNext();
  EXPECT_EQ(b.list.GetSelection(), 0);
  b.Draw();
  b.list.SelectNext();
  EXPECT_EQ(b.list.GetSelection(), 1);
}

TEST(ListView, StepsScrollOneRowAndWrapAtBothEnds) {
  BrowserList b;
  b.Fill(25);
  b.Draw();
  for (int i = 0; i < 10; ++i) b.list.SelectNext();
  EXPECT_EQ(b.list.GetSelection(), 10);
  EXPECT_EQ(b.list.RowRect(0).top, -40);  // scrolled up by one row

  b.Draw();
  for (int i = 0; i < 14; ++i) b.list.SelectNext();
  EXPECT_EQ(b.list.GetSelection(), 24);
  b.Draw();
  EXPECT_EQ(b.list.LastVisible(), 24);
  b.list.SelectNext();  // wraps to the top
  EXPECT_EQ(b.list.GetSelection(), 0);
  EXPECT_EQ(b.list.RowRect(0).top, 0);

  b.Draw();
  b.list.SelectPrevious();  // wraps to the end: the last entry is the last visible row
  EXPECT_EQ(b.list.GetSelection(), 24);
  EXPECT_EQ(b.list.RowRect(24), (Rect{50, 360, 600, 400}));
  b.Draw();
  EXPECT_EQ(b.list.FirstVisible(), 15);
}

TEST(ListView, WrapsBackwardsBeforeAnyRowWasCountedVisible) {
  BrowserList b;
  b.Fill(12);
  b.list.Show(false);
  b.list.Show(true);
  b.list.Draw(nullptr);  // ready, nothing presented
  b.list.SelectPrevious();
  EXPECT_EQ(b.list.GetSelection(), 11);
}

// The thumb's height, measured on the screen: rows of the track's span, in a
// column of the thumb left of the track, that differ from the list drawn
// without a scroll bar.
int ThumbHeight(int entries) {
  BrowserList plain, scrolled;
  plain.Fill(1);
  plain.Draw();
  scrolled.Fill(entries);
  scrolled.Draw();
  constexpr int kThumbOnlyX = kLeft + 631;  // thumb 627..642 (rounded corners), track 633..637
  int rows = 0;
  for (int y = kTop + 45; y < kTop + 45 + 310; ++y)
    rows += At(*plain.screen, kThumbOnlyX, y) != At(*scrolled.screen, kThumbOnlyX, y);
  return rows;
}

TEST(ListView, SizesTheThumbByTheVisibleShareWithAFloorOf15) {
  struct Case {
    int entries;
    int thumb;
  } cases[] = {{10, 0}, {11, 281}, {20, 155}, {1000, 15}};
  for (const Case& c : cases) EXPECT_EQ(ThumbHeight(c.entries), c.thumb) << c.entries << " entries";
}

// Pixels of exactly one colour in the name area of a row on the screen.
int PixelsOf(const platform::Surface& screen, const Rect& row, uint32_t colour) {
  int n = 0;
  for (int y = kTop + row.top; y < kTop + row.bottom; ++y)
    for (int x = kLeft + row.left; x < kLeft + row.right - 120; ++x) n += At(screen, x, y) == Native(colour);
  return n;
}

TEST(ListView, DrawsSelectedGreenMarkedOrangeAndSelectedMarkedGreen) {
  BrowserList b;
  b.list.AddItem(u"Selected and marked", 0, 3);
  b.list.AddItem(u"Marked", 0, 3);
  b.list.AddItem(u"Plain", 0, 3);
  b.list.SetMarked(0);
  b.Draw();
  EXPECT_GT(PixelsOf(*b.screen, b.list.RowRect(0), kGreen), 0);
  EXPECT_EQ(PixelsOf(*b.screen, b.list.RowRect(0), kOrange), 0);
  b.list.SetMarked(1);
  b.Draw();
  EXPECT_GT(PixelsOf(*b.screen, b.list.RowRect(1), kOrange), 0);
  EXPECT_EQ(PixelsOf(*b.screen, b.list.RowRect(2), kOrange), 0);
  EXPECT_EQ(PixelsOf(*b.screen, b.list.RowRect(2), kGreen), 0);
}

TEST(ListView, CountsChangesAndIsRedrawnUntilReady) {
  BrowserList b;
  EXPECT_TRUE(b.list.TakeRedraw());  // shown, not drawn yet
  b.Draw();
  EXPECT_FALSE(b.list.TakeRedraw());
  b.Fill(1);
  EXPECT_TRUE(b.list.TakeRedraw());
  EXPECT_FALSE(b.list.TakeRedraw());
  b.list.Show(true);  // no change: already shown
  EXPECT_FALSE(b.list.TakeRedraw());
}

// The browser list as a person sees it: 30 entries of each kind, the selection
// moved down past the first screen, a marked row and the scroll bar; written as
// a PNG into the build folder to be looked at.
TEST(ListView, DrawsABrowserListOfThirtyEntriesForAPersonToLookAt) {
  ui::DisplayState state;
  ASSERT_EQ(ui::InitDisplay(state, nullptr, nullptr, nullptr), 0);
  ui::ListView list;
  ASSERT_TRUE(ui::SetupBrowserList(list, nullptr, state.display.get()));
  list.AddItem(u"Deep House Sessions", ui::kIconFolder, ui::kIconFolder + ui::kIconSelectedOffset);
  list.AddItem(u"warmup.m3u", ui::kIconPlaylist, ui::kIconPlaylist + ui::kIconSelectedOffset);
  for (int i = 1; i <= 28; ++i) {
    const std::string name =
        "Track " + std::to_string(i) + (i == 7 ? " - A rather long title that ends in an ellipsis" : "") + ".mp3";
    const std::string detail = i % 4 == 0 ? "N/A" : std::to_string(118 + i) + ".0";
    list.AddItemFromAnsi(name.c_str(), detail.c_str(), ui::kIconAudio, ui::kIconAudio + ui::kIconSelectedOffset);
  }
  ASSERT_EQ(list.GetCount(), 30);
  platform::Surface* screen = state.primary;
  ui::Panel::ClearRect(screen, nullptr);
  list.Draw(screen);
  for (int i = 0; i < 12; ++i) list.SelectNext();
  list.SetMarked(9);
  list.Draw(screen);
  EXPECT_EQ(list.GetSelection(), 12);
  EXPECT_EQ(list.FirstVisible(), 3);
  std::filesystem::create_directories(TAVREL_SCENE_DIR);
  std::string error;
  ASSERT_TRUE(state.display->WriteScreenshot(TAVREL_SCENE_DIR "/browser_list.png", &error)) << error;
}

}  // namespace
