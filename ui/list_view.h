// ListView: the browser's scrolling list of up to 1024 entries (a folder's
// contents or a playlist). Each entry has a name, a hidden path, an icon frame
// for its unselected and selected row, and an optional right-aligned detail
// text. The list owns the selection and one marked entry (the track last
// loaded), composes rows, selection bar, separators, icons and a scroll bar on
// its canvas and presents it in one blit.
//
// Rows live in canvas coordinates and move as the list scrolls; entries live in
// fixed arrays, so filling the list allocates nothing beyond the strings.
//
// Thread: the scan threads clear and fill the list while the UI thread draws,
// steps and reads it, so every operation takes the list's lock (a re-entrant
// one: drawing a row reads the entry under the same lock). Getters return
// copies, never references into the arrays. Only the UI thread draws or
// navigates.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/wide_string.h"
#include "platform/sync.h"
#include "ui/panel.h"
#include "ui/widget.h"

namespace ui {

constexpr int kListCapacity = 1024;

// The bitmap table of Setup, in this order (0 = that part is skipped).
enum ListBitmap {
  kListBackground,
  kListSelectionBar,
  kListThumbUnlit,
  kListThumbLit,
  kListScrollTrack,
  kListIcons,
  kListSeparator,
  kListUpArrowUnlit,
  kListUpArrowLit,
  kListSpare1,
  kListSpare2,
  kListDownArrowUnlit,
  kListDownArrowLit,
  kListSpare3,
  kListSpare4,
  kListBitmapCount
};
using ListBitmaps = std::array<int, kListBitmapCount>;

// Icon frames of strip 221: the kinds of browser entries, unselected and selected.
constexpr int kNoIcon = -1;
constexpr int kIconAudio = 0, kIconFolder = 1, kIconPlaylist = 2;
constexpr int kIconSelectedOffset = 3;  // the same three frames on the selection red

class ListView : public Panel {
 public:
  ListView();
  ~ListView() override;

  // Set-up and geometry (UI thread, before the list is filled).
  // Returns: false at the first image that fails to load or key; the list then never draws.
  bool Setup(ModuleInstance instance, platform::Display* display, const ListBitmaps& bitmaps);
  void SetRowHeight(int height);
  void SetIndentAndMargin(int indent, int margin);
  void SetTextFormat(uint32_t flags);
  // 1 centred in the row, 3 at its bottom, anything else at its top.
  void SetSeparatorPlacement(int placement);
  // Counts a change when the flag differs.
  void Show(bool flag) override;

  // Entries. Every change counts a change. Appends fail at kListCapacity.
  void Clear();
  bool AddItem(const char16_t* name, int icon, int selectedIcon);
  bool AddItemWithDetail(const char16_t* name, const char16_t* detail, int icon, int selectedIcon);
  // 8-bit texts in the system code page; a null text leaves that field empty.
  bool AddItemFromAnsi(const char* name, const char* detail, int icon, int selectedIcon);
  // Replaces the detail text (whether it is drawn is unchanged). Returns: false out of range.
  bool SetDetail(int index, std::u16string_view text);
  bool SetPath(int index, std::u16string_view path);
  // Returns: empty out of range.
  WideString GetPath(int index) const;
  WideString GetName(int index) const;
  // Copies the name cut to capacity - 1 units and terminated. Returns: false (buffer
  // untouched) out of range, for a null buffer or an empty name.
  bool GetName(int index, char16_t* buffer, size_t capacity) const;
  // Returns: empty when the entry has no detail drawn or the index is out of range.
  WideString GetDetail(int index) const;
  // Returns: the unselected icon frame, kNoIcon out of range.
  int GetIcon(int index) const;
  // Returns: the selected entry's strings, empty when nothing valid is selected.
  WideString GetSelectedName() const;
  WideString GetSelectedPath() const;
  int GetCount() const;
  int GetSelection() const;
  // -1 clears the mark.
  void SetMarked(int index);
  int GetMarked() const;

  // Navigation (UI thread): one entry, wrapping at both ends; ignored until drawn.
  void SelectNext();
  void SelectPrevious();
  // Moves every row by rows x rowHeight pixels (positive: towards the first entry).
  void ScrollBy(int rows);
  // Returns: true if the list changed or is not ready yet; resets the change count.
  bool TakeRedraw();
  void Invalidate();
  // Composes the visible rows and presents them on `target` (UI thread).
  void Draw(platform::Surface* target);
  void DrawRow(platform::Surface* target, int index) override;

  int FirstVisible() const;
  int LastVisible() const;
  int VisibleRows() const;
  Rect RowRect(int index) const;

 private:
  bool Append(WideString name, WideString detail, bool hasDetail, int icon, int selectedIcon);
  bool RowInside(const Rect& row) const;
  bool ValidIndex(int index) const { return index >= 0 && index < count_; }
  void DrawScrollBar(platform::Surface* canvas);

  Widget selectionBar_;
  Widget scrollThumb_;
  Widget scrollTrack_;
  Widget upArrow_, downArrow_;
  Widget icon_;
  Widget separator_;
  int separatorHeight_ = 0;  // of its image; it is drawn stretched to the bar's width
  mutable platform::RecursiveLock lock_;
  int count_ = 0;
  int selected_ = -1;
  int marked_ = -1;
  std::array<Rect, kListCapacity> rowRects_{};
  std::array<WideString, kListCapacity> names_;
  std::array<WideString, kListCapacity> paths_;
  std::array<int, kListCapacity> icons_;
  std::array<int, kListCapacity> selectedIcons_;
  std::array<WideString, kListCapacity> details_;
  std::array<bool, kListCapacity> hasDetail_{};
  int lastVisible_ = 0, firstVisible_ = 0;
  int rowHeight_ = 36;
  int visibleRows_ = 0;
  int indent_ = 0;
  int margin_ = 0;
  platform::Font detailFont_;
  int changeCount_ = 0;
  bool isSetUp_ = false;
  uint32_t textFormat_ = 1;
  int separatorPlacement_ = 1;
};

// The browser's two lists as the console sets them up: list background 124,
// 40-pixel rows, names left-aligned from x 50, at (120, 62), shown.
extern const ListBitmaps kBrowserListBitmaps;
bool SetupBrowserList(ListView& list, ModuleInstance instance, platform::Display* display);

}  // namespace ui
