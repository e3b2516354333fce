// The serial test dialog as a fixed template: every control with its id,
// kind, rectangle in dialog units and text, and the conversion of dialog
// units to pixels from the dialog font's metrics. A horizontal dialog unit
// is a quarter of the font's average letter width and a vertical one an
// eighth of its height, so the dialog keeps its proportions with any font.
//
// Thread: any (constant tables and pure functions).
#pragma once

#include <span>

namespace linetest {

// Ids of the controls the handlers use.
inline constexpr int kOpenButtonId = 1000;
inline constexpr int kCloseButtonId = 1001;
inline constexpr int kPortListId = 1002;
inline constexpr int kBaudListId = 1003;
inline constexpr int kDataBitsListId = 1004;
inline constexpr int kStopBitsListId = 1005;
inline constexpr int kParityListId = 1006;
inline constexpr int kReceiveEditId = 1007;
inline constexpr int kSendEditId = 1008;
inline constexpr int kSendButtonId = 1009;
inline constexpr int kClearSendButtonId = 1010;
inline constexpr int kClearReceiveButtonId = 1011;
inline constexpr int kStaticId = -1;  // labels and the group box

inline constexpr char kCaption[] = "KV2200--UART Test";
// The dialog font: a sans face at 8 points, fontconfig choosing the family
// and a CJK fallback for the Chinese texts.
inline constexpr char kDialogFontFamily[] = "Sans";
inline constexpr int kDialogFontPoints = 8;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

enum class ControlKind { kGroupBox, kLabel, kDropDown, kButton, kReceiveEdit, kSendEdit };

struct ControlTemplate {
  int id;
  ControlKind kind;
  Rect units;        // dialog units; a drop-down's height includes its dropped list
  const char* text;  // UTF-8; empty for lists and edits
};

// The client area, in dialog units.
inline constexpr Rect kDialogUnits{0, 0, 217, 111};
// A closed drop-down list is one text line high with its frame.
inline constexpr int kDropDownClosedUnits = 13;

// Returns: every control, in tab and drawing order (the group box first).
std::span<const ControlTemplate> DialogControls();

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct BaseUnits {
  int x = 0;
  int y = 0;
};

// Pre: alphabetWidthPx is the width of "A".."Z" followed by "a".."z" in the
// dialog font, heightPx the font's line height (ascent plus descent).
BaseUnits BaseUnitsOf(int alphabetWidthPx, int heightPx);
// Returns: the rectangle in pixels, each edge rounded to the nearest pixel.
Rect ToPixels(const Rect& units, BaseUnits base);

}  // namespace linetest
