/*
 * Keeps entries in parallel arrays, each with a rectangle in canvas coordinates, and scrolls by
 * shifting those rectangles instead of storing an offset. Setup loads the images and fixes the
 * scroll column; appends then stack each row under the previous one. Draw composes on the canvas,
 * records the first and last row that fit, and presents the result. Stepping and scrolling rely on
 * that recorded range, which is only as fresh as the last Draw. Edits raise changeCount_ under the
 * lock, and TakeRedraw turns the count into the decision to draw.
 */
#include "ui/list_view.h"

#include <algorithm>
#include <mutex>

#include "common/code_page.h"

namespace ui {

namespace {

using Guard = std::lock_guard<platform::RecursiveLock>;

constexpr int kFontWeight = 400;
constexpr int kNameFontHeight = 28;
constexpr int kDetailFontHeight = 24;
constexpr const char* kListFace = "Arial";

// Layout of the rows and the scroll bar inside the canvas, in pixels.
constexpr int kRowRightGap = 60;                            // rows end this far from the canvas's right edge
constexpr int kBarLeft = 6;                                 // selection bar and separators start here
// Tied to kBarLeft and kRowRightGap: 6 + (width - 66) = width - 60, so the bar ends level with the
// rows' right edge.
constexpr int kBarRightGap = 66;                            // ... and are this much narrower than the canvas
constexpr int kIconLeft = 10;                               // icon column
// Both right gaps count from the row's right edge, so a detail has 120 - 8 = 112 pixels before it
// reaches the name's box.
constexpr int kNameRightGap = 120;                          // the name stops short of the detail column
constexpr int kDetailRightGap = 8;                          // the detail ends this far inside the row
constexpr int kScrollEdge = 5;                              // arrows and the scroll column keep off the canvas edge
constexpr int kTrackShortening = 90;                        // the track leaves room for both arrows
constexpr int kMinThumbHeight = 15;                         // a thumb stays grabbable to the eye in a long list
constexpr int kSetupPlacementX = 16, kSetupPlacementY = 9;  // bar and separator before the first draw

constexpr int kPlaceCentred = 1, kPlaceBottom = 3;

constexpr uint32_t kSelectedColour = 0x0000FF32;  // (50, 255, 0)
constexpr uint32_t kMarkedColour = 0x000032FF;    // (255, 50, 0)
constexpr uint32_t kNameColour = 0x00FFFFFF;
constexpr uint32_t kDetailColour = 0x00C8C8C8;  // (200, 200, 200)
// Combined with textFormat_ by OR, so a caller can add an alignment but cannot switch off the
// centring or the ellipsis.
constexpr uint32_t kNameFormat = platform::kTextVCentre | platform::kTextWordEllipsis;
constexpr uint32_t kDetailFormat = platform::kTextRight | platform::kTextVCentre;

// Shifts a row vertically with its sides and height unchanged; a positive dy moves it down the
// canvas.
Rect Moved(const Rect& r, int dy) { return Rect{r.left, r.top + dy, r.right, r.bottom + dy}; }

}  // namespace

// clang-format off
const ListBitmaps kBrowserListBitmaps = {
    124,       // background
    114,       // selection bar
    122, 113,  // thumb unlit, lit
    123,       // scroll track
    221,       // icon strip
    119,       // separator
    117, 118,  // up arrow unlit, lit
    0, 0,
    115, 116,  // down arrow unlit, lit
    0, 0,
};
// clang-format on

bool SetupBrowserList(ListView& list, ModuleInstance instance, platform::Display* display) {
  constexpr int kRowHeight = 40, kLeft = 120, kTop = 62, kIndent = 50;
  // Setup has to come first: SetPosition builds the panel's rectangle from the size that loading
  // the background establishes. The row count Setup makes from the default height is replaced by
  // the setters below.
  if (!list.Setup(instance, display, kBrowserListBitmaps)) return false;
  list.SetRowHeight(kRowHeight);
  list.SetTextFormat(platform::kTextLeft);
  list.SetPosition(kLeft, kTop);
  list.SetIndentAndMargin(kIndent, 0);
  list.SetSeparatorPlacement(kPlaceBottom);
  list.Show(true);
  return true;
}

// Calls the base class's Show by name, so construction counts no change. The name font goes into
// the panel's own font, which the DrawTextOnCanvas overload without a font argument uses; details
// pass detailFont_ explicitly. The icon arrays have no initialisers, hence the fills.
ListView::ListView() : detailFont_(kListFace, kDetailFontHeight, kFontWeight) {
  font.emplace(kListFace, kNameFontHeight, kFontWeight);
  icons_.fill(kNoIcon);
  selectedIcons_.fill(kNoIcon);
  Panel::Show(false);
}

ListView::~ListView() = default;

// Loads in order of dependency: the background gives the canvas size, the down arrow gives the
// scroll column, and thumb and track are centred on that column. isSetUp_ is set only at the very
// end, because Draw takes it as the sign that every requested part is in place.
bool ListView::Setup(ModuleInstance instance, platform::Display* display, const ListBitmaps& bitmaps) {
  if (!LoadBackground(instance, display, bitmaps[kListBackground]) || !SetColorKey(kKeyMagenta)) return false;
  const int w = width(), h = height();

  for (auto [widget, id] :
       {std::pair{&selectionBar_, bitmaps[kListSelectionBar]}, std::pair{&separator_, bitmaps[kListSeparator]}}) {
    if (id == 0) continue;
    if (!widget->LoadImage(instance, display, id)) return false;
    // The image's own height is read here, before Draw starts calling SetDrawSize with a stretched
    // width and this same height.
    if (widget == &separator_) separatorHeight_ = widget->GetDrawSize().height;
    widget->Move(kSetupPlacementX, kSetupPlacementY);
    widget->SetVisible(false);
    if (!widget->SetColorKey(kKeyMagenta)) return false;
    widget->UseDrawSize(true);
  }
  if (bitmaps[kListIcons] != 0) {
    constexpr int kIconSide = 24;
    if (!icon_.LoadSheet(instance, display, bitmaps[kListIcons], kIconSide, kIconSide)) return false;
    icon_.Move(0, 0);
    if (!icon_.SetSheetKey(kKeyBlack)) return false;
  }
  if (bitmaps[kListUpArrowUnlit] != 0 || bitmaps[kListUpArrowLit] != 0) {
    if (!upArrow_.LoadImages(instance, display, bitmaps[kListUpArrowUnlit], bitmaps[kListUpArrowLit], 0, 0))
      return false;
    upArrow_.Move(w - upArrow_.GetDrawSize().width - kScrollEdge, kScrollEdge);
    if (!upArrow_.SetColorKey(kKeyMagenta)) return false;
  }
  Size downSize;  // the scroll bar is centred under the down arrow
  if (bitmaps[kListDownArrowUnlit] != 0 || bitmaps[kListDownArrowLit] != 0) {
    if (!downArrow_.LoadImages(instance, display, bitmaps[kListDownArrowUnlit], bitmaps[kListDownArrowLit], 0, 0))
      return false;
    downSize = downArrow_.GetDrawSize();
    downArrow_.Move(w - downSize.width - kScrollEdge, h - downSize.height - kScrollEdge);
    if (!downArrow_.SetColorKey(kKeyMagenta)) return false;
  }
  // The x of the down arrow's centre line. With a canvas 600 wide and an arrow 30 wide, the arrow
  // starts at 565 and the column is 600 - 5 - 15 = 580; a thumb 20 wide then starts at 570.
  const int scrollColumn = w - kScrollEdge - downSize.width / 2;
  if (bitmaps[kListThumbUnlit] != 0 || bitmaps[kListThumbLit] != 0) {
    if (!scrollThumb_.LoadImages(instance, display, bitmaps[kListThumbUnlit], bitmaps[kListThumbLit], 0, 0))
      return false;
    const Size thumb = scrollThumb_.GetDrawSize();
    scrollThumb_.SetDrawSize(thumb.width, thumb.height);
    scrollThumb_.UseDrawSize(true);
    scrollThumb_.Move(scrollColumn - thumb.width / 2, h / 2 - thumb.height / 2);
    if (!scrollThumb_.SetColorKey(kKeyMagenta)) return false;
  }
  if (bitmaps[kListScrollTrack] != 0) {
    if (!scrollTrack_.LoadImage(instance, display, bitmaps[kListScrollTrack])) return false;
    const int trackWidth = scrollTrack_.GetDrawSize().width;
    // On a canvas 450 high the track is 360 high and starts at 225 - 180 = 45, which leaves 45
    // pixels at each end.
    const int trackHeight = h - kTrackShortening;
    scrollTrack_.UseDrawSize(true);
    scrollTrack_.SetDrawSize(trackWidth, trackHeight);
    scrollTrack_.Move(scrollColumn - trackWidth / 2, h / 2 - trackHeight / 2);
    if (!scrollTrack_.SetColorKey(kKeyMagenta)) return false;
  }
  Guard guard(lock_);
  // The division rounds down, so only whole rows count: height 450, margin 0 and row height 40
  // give 11 rows with 10 pixels left over.
  visibleRows_ = rowHeight_ > 0 ? (height() - 2 * margin_) / rowHeight_ : 0;
  isSetUp_ = true;
  return true;
}

// The minimum of 1 keeps the divisions by rowHeight_ valid. Rectangles already built keep their
// old height, so the height belongs before the first append.
void ListView::SetRowHeight(int rowHeight) {
  Guard guard(lock_);
  rowHeight_ = std::max(rowHeight, 1);
  visibleRows_ = (height() - 2 * margin_) / rowHeight_;
}

// Indent and margin reach the rows only through the first append, since later rows copy the
// rectangle above them.
void ListView::SetIndentAndMargin(int indent, int margin) {
  Guard guard(lock_);
  indent_ = indent;
  margin_ = margin;
  visibleRows_ = (height() - 2 * margin_) / rowHeight_;
}

void ListView::SetTextFormat(uint32_t flags) {
  Guard guard(lock_);
  textFormat_ = flags;
}

void ListView::SetSeparatorPlacement(int placement) {
  Guard guard(lock_);
  separatorPlacement_ = placement;
}

void ListView::Show(bool flag) {
  Guard guard(lock_);
  // A repeated call must not reach Panel::Show, which would clear ready_ and make the list ignore
  // navigation until the next Draw.
  if (flag == shown()) return;
  ++changeCount_;
  Panel::Show(flag);
}

// Details and paths keep their old strings, but no getter reaches them: indices are checked
// against count_, and Append overwrites both fields before an entry becomes valid again. The
// scroll position goes too, as the next first row is placed at the margin.
void ListView::Clear() {
  Guard guard(lock_);
  for (int i = 0; i < count_; ++i) {
    names_[i] = WideString();
    hasDetail_[i] = false;
  }
  icons_.fill(kNoIcon);
  selectedIcons_.fill(kNoIcon);
  count_ = 0;
  selected_ = -1;
  marked_ = -1;
  lastVisible_ = firstVisible_ = 0;
  ++changeCount_;
}

// The strings arrive already built, so the callers convert text before the lock is taken and a
// drawing thread does not wait for it.
bool ListView::Append(WideString name, WideString detail, bool hasDetail, int icon, int selectedIcon) {
  Guard guard(lock_);
  if (count_ >= kListCapacity) return false;
  // The first entry after a Clear becomes the selection; later appends leave the selection alone.
  if (selected_ < 0) selected_ = 0;
  // Deriving a row from its predecessor keeps the scroll offset: if the list is scrolled up by
  // three rows, a new entry still lands directly under the last one.
  rowRects_[count_] = count_ == 0 ? Rect{indent_, margin_, width() - kRowRightGap, margin_ + rowHeight_}
                                  : Moved(rowRects_[count_ - 1], rowHeight_);
  names_[count_] = std::move(name);
  details_[count_] = std::move(detail);
  hasDetail_[count_] = hasDetail;
  paths_[count_] = WideString();
  icons_[count_] = icon;
  selectedIcons_[count_] = selectedIcon;
  ++count_;
  ++changeCount_;
  return true;
}

bool ListView::AddItem(const char16_t* name, int icon, int selectedIcon) {
  if (name == nullptr) return false;
  return Append(WideString(name), WideString(), false, icon, selectedIcon);
}

bool ListView::AddItemWithDetail(const char16_t* name, const char16_t* detail, int icon, int selectedIcon) {
  return Append(WideString(name), WideString(detail), true, icon, selectedIcon);
}

// The entry counts as having a detail even when `detail` is null, so a later SetDetail makes text
// appear, unlike for an entry from AddItem.
bool ListView::AddItemFromAnsi(const char* name, const char* detail, int icon, int selectedIcon) {
  WideString wideName = name ? FromSystemCodePage(name) : WideString();
  WideString wideDetail = detail ? FromSystemCodePage(detail) : WideString();
  return Append(std::move(wideName), std::move(wideDetail), true, icon, selectedIcon);
}

bool ListView::SetDetail(int index, std::u16string_view text) {
  Guard guard(lock_);
  if (!ValidIndex(index)) return false;
  details_[index] = WideString(text);
  ++changeCount_;
  return true;
}

// Append blanks the path, so it is set after the entry is added. An index that a Clear has
// meanwhile made invalid is refused.
bool ListView::SetPath(int index, std::u16string_view path) {
  Guard guard(lock_);
  if (!ValidIndex(index)) return false;
  paths_[index] = WideString(path);
  ++changeCount_;
  return true;
}

WideString ListView::GetPath(int index) const {
  Guard guard(lock_);
  return ValidIndex(index) ? paths_[index] : WideString();
}

WideString ListView::GetName(int index) const {
  Guard guard(lock_);
  return ValidIndex(index) ? names_[index] : WideString();
}

bool ListView::GetName(int index, char16_t* buffer, size_t capacity) const {
  Guard guard(lock_);
  if (!ValidIndex(index) || buffer == nullptr || capacity == 0 || names_[index].Empty()) return false;
  // One unit is kept for the terminator: a capacity of 4 turns "Artist" into "Art".
  const size_t n = std::min(names_[index].Length(), capacity - 1);
  std::copy_n(names_[index].Text(), n, buffer);
  buffer[n] = u'\0';
  return true;
}

WideString ListView::GetDetail(int index) const {
  Guard guard(lock_);
  return ValidIndex(index) && hasDetail_[index] ? details_[index] : WideString();
}

int ListView::GetIcon(int index) const {
  Guard guard(lock_);
  return ValidIndex(index) ? icons_[index] : kNoIcon;
}

// Holding the lock across the nested call keeps index and string from the same moment; the lock is
// re-entrant, so GetName can take it again.
WideString ListView::GetSelectedName() const {
  Guard guard(lock_);
  return GetName(selected_);
}

WideString ListView::GetSelectedPath() const {
  Guard guard(lock_);
  return GetPath(selected_);
}

int ListView::GetCount() const {
  Guard guard(lock_);
  return count_;
}

int ListView::GetSelection() const {
  Guard guard(lock_);
  return selected_;
}

// The index is stored unchecked; one that matches no row simply colours nothing in DrawRow.
void ListView::SetMarked(int index) {
  Guard guard(lock_);
  marked_ = index;
  ++changeCount_;
}

int ListView::GetMarked() const {
  Guard guard(lock_);
  return marked_;
}

int ListView::FirstVisible() const {
  Guard guard(lock_);
  return firstVisible_;
}

int ListView::LastVisible() const {
  Guard guard(lock_);
  return lastVisible_;
}

int ListView::VisibleRows() const {
  Guard guard(lock_);
  return visibleRows_;
}

Rect ListView::RowRect(int index) const {
  Guard guard(lock_);
  return ValidIndex(index) ? rowRects_[index] : Rect{};
}

// True only for a row lying completely on the canvas; touching an edge is allowed. Partly visible
// rows are therefore neither drawn nor counted in the visible range. Takes no lock itself, so
// callers hold it.
bool ListView::RowInside(const Rect& row) const {
  return row.left >= 0 && row.top >= 0 && row.right <= width() && row.bottom <= height();
}

// Stops at both ends of the list: nothing moves when the end being scrolled towards is already on
// the canvas, and otherwise the step is cut to the rows hidden on that side. The visible range is
// not updated here but by the next Draw.
void ListView::ScrollBy(int rows) {
  Guard guard(lock_);
  if (count_ == 0) return;
  if (rows > 0) {
    if (RowInside(rowRects_[0])) return;
    rows = std::min(rows, firstVisible_);
  } else if (rows < 0) {
    if (RowInside(rowRects_[count_ - 1])) return;
    // Both sides are negative, so max picks the smaller move: with 20 entries and row 10 the last
    // visible, at most 10 - 20 + 1 = -9 rows.
    rows = std::max(rows, lastVisible_ - count_ + 1);
  }
  for (int i = 0; i < count_; ++i) rowRects_[i] = Moved(rowRects_[i], rows * rowHeight_);
}

void ListView::SelectNext() {
  Guard guard(lock_);
  if (!IsReady()) return;
  if (selected_ < count_ - 1) {
    // At the bottom row the list moves up by one, so the new selection appears where the old one
    // was.
    if (selected_ >= lastVisible_) ScrollBy(-1);
    ++selected_;
  } else {
    // Wrapping to the top moves the rows down by as many as are hidden above, which brings entry 0
    // back to the margin.
    ScrollBy(firstVisible_);
    selected_ = 0;
  }
  ++changeCount_;
}

void ListView::SelectPrevious() {
  Guard guard(lock_);
  if (!IsReady()) return;
  if (selected_ > 0) {
    if (selected_ <= firstVisible_) ScrollBy(1);
    --selected_;
  } else {
    int rows = 0;
    // A last visible row of 0 can mean that the list was refilled since the last Draw, so the
    // distance comes from the row count instead: 11 visible of 20 entries give -9. Otherwise the
    // recorded range gives the rows hidden below.
    if (lastVisible_ != 0) {
      rows = lastVisible_ - count_ + 1;
    } else if (count_ > visibleRows_) {
      rows = visibleRows_ - count_;
    }
    ScrollBy(rows);
    selected_ = count_ - 1;
  }
  ++changeCount_;
}

bool ListView::TakeRedraw() {
  Guard guard(lock_);
  const bool redraw = changeCount_ > 0 || !IsReady();
  // Cleared before the caller draws, so a change made by a scan thread in between is counted
  // afresh and causes another redraw.
  changeCount_ = 0;
  return redraw;
}

void ListView::Invalidate() {
  Guard guard(lock_);
  ++changeCount_;
}

// Composes from back to front: background, selection bar, then separator, icon and text row by
// row, and the scroll bar last. The lock is held throughout, so the entries cannot change halfway.
void ListView::Draw(platform::Surface* target) {
  Guard guard(lock_);
  // Runs before the early return, so even a hidden list becomes ready and TakeRedraw stops asking
  // for it.
  StepOpening();
  if (!shown() || !isSetUp_) return;
  ClearCanvas();
  Surface* canvas = this->canvas();
  const int barWidth = width() - kBarRightGap;

  const bool barShown = ValidIndex(selected_) && RowInside(rowRects_[selected_]);
  selectionBar_.SetVisible(barShown);
  if (barShown) {
    selectionBar_.SetDrawSize(barWidth, rowHeight_);
    selectionBar_.Move(kBarLeft, rowRects_[selected_].top);  // the bar is exactly one row high
    selectionBar_.Draw(canvas);
  }

  bool anyVisible = false;
  for (int i = 0; i < count_; ++i) {
    const Rect& row = rowRects_[i];
    if (!RowInside(row)) continue;
    // Ends up as the last row that fits, while firstVisible_ is set once per pass. If no row fits,
    // both keep their earlier values.
    lastVisible_ = i;
    if (!anyVisible) firstVisible_ = i;
    anyVisible = true;
    const int iconFrame = i == selected_ ? selectedIcons_[i] : icons_[i];
    if (i != selected_) {
      separator_.SetVisible(true);
      separator_.SetDrawSize(barWidth, separatorHeight_);
      // For a row 40 high and a separator 2 high, centred means 20 - 1 = 19 pixels below the row's
      // top, and bottom means 38.
      int y = row.top;
      if (separatorPlacement_ == kPlaceCentred) y = row.top + rowHeight_ / 2 - separatorHeight_ / 2;
      if (separatorPlacement_ == kPlaceBottom) y = row.bottom - separatorHeight_;
      separator_.Move(kBarLeft, y);
      separator_.Draw(canvas);
    }
    if (iconFrame != kNoIcon) {
      icon_.SetFrame(iconFrame);
      icon_.Move(kIconLeft, row.top + (rowHeight_ - icon_.GetDrawSize().height) / 2);
      icon_.DrawSprite(canvas);
    }
    DrawRow(target, i);
  }
  DrawScrollBar(canvas);
  Present(target);
}

void ListView::DrawScrollBar(platform::Surface* canvas) {
  // When everything fits, track and arrows are left undrawn along with the thumb. This also keeps
  // count_ above zero for the divisions below.
  if (count_ <= visibleRows_) {
    scrollThumb_.SetVisible(false);
    return;
  }
  scrollThumb_.SetVisible(true);
  const int trackY = scrollTrack_.GetPosition().y;
  const int trackHeight = scrollTrack_.GetDrawSize().height;
  // The thumb takes the visible share of the track: 11 of 44 rows on a 360-pixel track give 90
  // pixels, while 11 of 1024 would give 3 and are raised to 15.
  const int thumbHeight = std::max(kMinThumbHeight, trackHeight * visibleRows_ / count_);
  const int lowest = trackY + trackHeight - thumbHeight;
  // With the last row in view the thumb sits exactly at the bottom, whatever the rounding. The cap
  // matters for an enlarged thumb: at row 1000 of 1024 the share is 351 pixels, but a 15-pixel
  // thumb may start no lower than 345.
  const int thumbY =
      RowInside(rowRects_[count_ - 1]) ? lowest : std::min(trackY + trackHeight * firstVisible_ / count_, lowest);
  scrollThumb_.SetDrawSize(scrollThumb_.GetDrawSize().width, thumbHeight);
  scrollThumb_.Move(scrollThumb_.GetPosition().x, thumbY);
  scrollTrack_.Draw(canvas);
  scrollThumb_.Draw(canvas);
  upArrow_.Draw(canvas);
  downArrow_.Draw(canvas);
}

void ListView::DrawRow(platform::Surface* target, int index) {
  (void)target;  // rows are composed on the canvas; the panel presents them
  Guard guard(lock_);
  if (!ValidIndex(index)) return;
  const Rect& row = rowRects_[index];
  const bool selected = index == selected_;
  // The selection colour wins over the mark, so a marked entry shows its own colour only while it
  // is not selected.
  const uint32_t nameColour = selected ? kSelectedColour : index == marked_ ? kMarkedColour : kNameColour;
  DrawTextOnCanvas(names_[index].View(), row.left, row.top, row.right - kNameRightGap, row.bottom,
                   textFormat_ | kNameFormat, nameColour);
  if (hasDetail_[index]) {
    DrawTextOnCanvas(details_[index].View(), detailFont_, row.left, row.top, row.right - kDetailRightGap, row.bottom,
                     kDetailFormat, selected ? kSelectedColour : kDetailColour);
  }
}

}  // namespace ui
