/*
 * Holds the dialog's controls as a constant table in dialog units and converts such rectangles to
 * pixels. A caller measures the font, turns the measurements into base units once, and then passes
 * these with each control's rectangle to ToPixels. Both conversions share one rounding helper, and
 * nothing is stored between calls.
 */
#include "tools/linetest/dialog_layout.h"

namespace linetest {
namespace {

// clang-format off
constexpr ControlTemplate kControls[] = {
    {kStaticId,             ControlKind::kGroupBox,    {2, 1, 90, 109},   "串口设置"},
    {kStaticId,             ControlKind::kLabel,       {5, 15, 33, 8},    "串口号："},
    {kStaticId,             ControlKind::kLabel,       {4, 32, 33, 8},    "波特率："},
    {kStaticId,             ControlKind::kLabel,       {4, 49, 33, 8},    "数据位："},
    {kStaticId,             ControlKind::kLabel,       {3, 65, 33, 8},    "停止位："},
    {kStaticId,             ControlKind::kLabel,       {5, 83, 29, 8},    "校  验："},
    {kPortListId,           ControlKind::kDropDown,    {38, 13, 48, 64},  ""},
    {kBaudListId,           ControlKind::kDropDown,    {38, 30, 48, 62},  ""},
    {kDataBitsListId,       ControlKind::kDropDown,    {37, 47, 48, 63},  ""},
    {kStopBitsListId,       ControlKind::kDropDown,    {37, 64, 48, 46},  ""},
    {kParityListId,         ControlKind::kDropDown,    {38, 80, 48, 55},  ""},
    {kOpenButtonId,         ControlKind::kButton,      {0, 95, 37, 14},   "打开端口"},
    {kCloseButtonId,        ControlKind::kButton,      {48, 94, 36, 14},  "关闭端口"},
    {kStaticId,             ControlKind::kLabel,       {96, 4, 25, 8},    "接收区"},
    {kReceiveEditId,        ControlKind::kReceiveEdit, {95, 13, 119, 33}, ""},
    {kStaticId,             ControlKind::kLabel,       {93, 48, 25, 8},   "发送区"},
    {kSendEditId,           ControlKind::kSendEdit,    {94, 56, 119, 39}, ""},
    {kSendButtonId,         ControlKind::kButton,      {89, 96, 33, 14},  "发送"},
    {kClearSendButtonId,    ControlKind::kButton,      {122, 96, 45, 14}, "清空发送区"},
    {kClearReceiveButtonId, ControlKind::kButton,      {167, 96, 50, 14}, "清空接收区"},
};
// clang-format on

constexpr int kAlphabetLetters = 52;

// a * b / c rounded to the nearest integer (halves away from zero).
int ScaleRounded(int a, int b, int c) {
  // Widened before multiplying, so the product cannot overflow an int. c must be positive. 5 * 6 /
  // 4 = 7.5 becomes (30 + 2) / 4 = 8, and -5 gives -8, as division truncates towards zero.
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

// The span points into a static table, so it stays valid and the caller owns nothing.
std::span<const ControlTemplate> DialogControls() { return kControls; }

BaseUnits BaseUnitsOf(int alphabetWidthPx, int heightPx) {
  // The average letter width, rounded to the nearest pixel.
  return {ScaleRounded(alphabetWidthPx, 1, kAlphabetLetters), heightPx};
}

Rect ToPixels(const Rect& units, BaseUnits base) {
  // Edges rather than sizes are rounded, so controls that touch in dialog
  // units touch in pixels.
  const int left = ScaleRounded(units.x, base.x, 4);
  // With base.x = 6 the send button runs from 89 to 122 units, or from 134 to 183 pixels, and its
  // neighbour starts at 183. Rounding its width of 49.5 to 50 instead would end it at 184, one
  // pixel inside the neighbour.
  const int top = ScaleRounded(units.y, base.y, 8);
  const int right = ScaleRounded(units.x + units.width, base.x, 4);
  const int bottom = ScaleRounded(units.y + units.height, base.y, 8);
  return {left, top, right - left, bottom - top};
}

}  // namespace linetest
