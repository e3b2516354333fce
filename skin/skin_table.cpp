/*
 * Ties each skin bitmap id to its pixel size, colour key and description in one constant array,
 * then gives the array out whole as a span or one entry at a time by id. Both ways lead to the
 * same storage, so an entry found by id also lies inside the span. The array is built at compile
 * time and never written, so reading it needs no set-up call and no lock. A sprite sheet is a
 * single entry whose size covers its frames together, so a new frame count must change that size:
 * 6 lamps of 16 x 16 make 96 x 16.
 */
#include "skin/skin_table.h"

namespace skin {
namespace {

// Sizes follow the screen layout: each widget's image fills the gap its
// neighbours leave (e.g. hot cue 1 at x 13 and hot cue 2 at x 66 leave 53 px).
constexpr SkinBitmap kBitmaps[] = {
    // Screens and splash.
    {168, 800, 480, Key::None, "deck screen background"},
    {104, 800, 480, Key::None, "waveform screen background"},
    {198, 800, 480, Key::None, "browser screen background"},
    {196, 800, 480, Key::None, "splash: a record on black"},
    // Labels (text is drawn over them at run time).
    {149, 600, 28, Key::Red, "path and status line background"},
    {150, 97, 24, Key::Red, "sample name background"},
    {224, 70, 22, Key::Red, "effect name background"},
    {156, 300, 30, Key::Red, "title and artist background"},
    {155, 80, 34, Key::Red, "time label"},
    {197, 30, 24, Key::Red, "tenths label"},
    {166, 80, 21, Key::Magenta, "pitch and BPM label"},
    {148, 46, 18, Key::Magenta, "pitch range label"},
    // Knob sheet: 8 x 4 frames of 60 x 60.
    {112, 480, 240, Key::Magenta, "knob sprite sheet"},
    // Lamps.
    {125, 18, 20, Key::Magenta, "key lock lamp unlit"},
    {126, 18, 20, Key::Magenta, "key lock lamp lit"},
    {154, 22, 22, Key::Magenta, "recording lamp unlit"},
    {153, 22, 22, Key::Magenta, "recording lamp lit"},
    {183, 96, 16, Key::Magenta, "sample slot lamps: 6 frames of 16 x 16"},
    // Buttons.
    {215, 88, 45, Key::Magenta, "effect button unlit"},
    {214, 88, 45, Key::Magenta, "effect button lit"},
    {222, 88, 45, Key::Magenta, "effect button unlit marked"},
    {223, 88, 45, Key::Magenta, "effect button lit marked"},
    {129, 72, 50, Key::Magenta, "cue-play button unlit"},
    {128, 72, 50, Key::Magenta, "cue-play button lit"},
    {131, 72, 50, Key::Magenta, "cue button unlit"},
    {130, 72, 50, Key::Magenta, "cue button lit"},
    {133, 80, 50, Key::Magenta, "play/pause button unlit"},
    {132, 80, 50, Key::Magenta, "play/pause button lit"},
    {220, 100, 115, Key::Magenta, "explorer button unlit"},
    {219, 100, 115, Key::Magenta, "explorer button lit"},
    {218, 100, 115, Key::Magenta, "playlist button unlit"},
    {217, 100, 115, Key::Magenta, "playlist button lit"},
    {138, 37, 26, Key::Magenta, "loop in unlit"},
    {137, 37, 26, Key::Magenta, "loop in lit"},
    {140, 37, 26, Key::Magenta, "loop out unlit"},
    {139, 37, 26, Key::Magenta, "loop out lit"},
    {142, 51, 33, Key::Magenta, "hot cue 1 unlit"},
    {141, 51, 33, Key::Magenta, "hot cue 1 lit"},
    {144, 56, 33, Key::Magenta, "hot cue 2 unlit"},
    {143, 56, 33, Key::Magenta, "hot cue 2 lit"},
    {136, 58, 33, Key::Magenta, "hot cue 3 unlit"},
    {135, 58, 33, Key::Magenta, "hot cue 3 lit"},
    {203, 37, 26, Key::Magenta, "effect switch ON"},
    {202, 37, 26, Key::Magenta, "effect switch OFF"},
    // Loop lengths 1/32 ... 32: unlit grey, lit cyan.
    {188, 29, 24, Key::Magenta, "loop 1/32 unlit"},
    {187, 29, 24, Key::Magenta, "loop 1/32 lit"},
    {190, 28, 24, Key::Magenta, "loop 1/16 unlit"},
    {189, 28, 24, Key::Magenta, "loop 1/16 lit"},
    {192, 21, 24, Key::Magenta, "loop 1/8 unlit"},
    {191, 21, 24, Key::Magenta, "loop 1/8 lit"},
    {194, 21, 24, Key::Magenta, "loop 1/4 unlit"},
    {193, 21, 24, Key::Magenta, "loop 1/4 lit"},
    {170, 21, 24, Key::Magenta, "loop 1/2 unlit"},
    {169, 21, 24, Key::Magenta, "loop 1/2 lit"},
    {172, 20, 24, Key::Magenta, "loop 1 unlit"},
    {171, 20, 24, Key::Magenta, "loop 1 lit"},
    {174, 20, 24, Key::Magenta, "loop 2 unlit"},
    {173, 20, 24, Key::Magenta, "loop 2 lit"},
    {176, 20, 24, Key::Magenta, "loop 4 unlit"},
    {175, 20, 24, Key::Magenta, "loop 4 lit"},
    {178, 20, 24, Key::Magenta, "loop 8 unlit"},
    {177, 20, 24, Key::Magenta, "loop 8 lit"},
    {180, 20, 24, Key::Magenta, "loop 16 unlit"},
    {179, 20, 24, Key::Magenta, "loop 16 lit"},
    {182, 20, 24, Key::Magenta, "loop 32 unlit"},
    {181, 20, 24, Key::Magenta, "loop 32 lit"},
    // Sliders.
    {105, 134, 30, Key::Magenta, "crossfader track"},
    {107, 19, 30, Key::Magenta, "crossfader thumb"},
    {111, 40, 170, Key::Magenta, "pitch and volume fader track"},
    {110, 40, 20, Key::Magenta, "pitch and volume fader thumb"},
    {152, 97, 10, Key::Magenta, "sample progress track"},
    {151, 97, 10, Key::Magenta, "sample progress fill"},
    {162, 600, 8, Key::Magenta, "play position bar track"},
    {163, 600, 8, Key::Magenta, "play position bar played part"},
    {213, 600, 8, Key::Magenta, "play position bar decoded part"},
    // Deck letters and the default cover.
    {164, 30, 30, Key::Red, "deck letter A"},
    {165, 30, 30, Key::Red, "deck letter B"},
    {216, 60, 60, Key::Red, "default cover"},
    // Waveform colour strips (1 x 100).
    {159, 1, 100, Key::None, "waveform strip grey"},
    {160, 1, 100, Key::None, "waveform strip red (ordinary columns)"},
    {161, 1, 100, Key::None, "waveform strip white (cue 1)"},
    {167, 1, 100, Key::None, "waveform strip green (loop)"},
    {201, 1, 100, Key::None, "waveform strip yellow (cue 2)"},
    {200, 1, 100, Key::None, "waveform strip cyan (cue 3)"},
    // Browser list.
    {124, 660, 400, Key::Magenta, "list background"},
    {114, 594, 40, Key::Magenta, "list selection bar"},
    {119, 594, 2, Key::Magenta, "list row separator"},
    {122, 16, 40, Key::Magenta, "scroll thumb unlit"},
    {113, 16, 40, Key::Magenta, "scroll thumb lit"},
    {123, 5, 40, Key::Magenta, "scroll track"},
    {117, 40, 27, Key::Magenta, "up arrow unlit"},
    {118, 40, 27, Key::Magenta, "up arrow lit"},
    {115, 40, 27, Key::Magenta, "down arrow unlit"},
    {116, 40, 27, Key::Magenta, "down arrow lit"},
    {221, 144, 24, Key::Black, "list icons: note, folder, list on black; the same on the selection red"},
};

}  // namespace

// The span takes its length from the array itself, so adding a row leaves no separate count to
// update. It refers to the array without copying it, and the array has static storage, so a caller
// may keep the span for the life of the program. Rows come in the order written above, grouped by
// use and not sorted by id: the first three ids are 168, 104 and 198.
std::span<const SkinBitmap> SkinBitmaps() { return kBitmaps; }

// Walks the table from the top and stops at the first match. The ids are not in ascending order,
// so a binary search would need the rows sorted first. If two rows shared an id, the later one
// could not be reached here yet would still appear in the span, so a new row needs an id of its
// own. Looking up 104 passes 168 and returns the second row, 800 x 480 without a colour key.
const SkinBitmap* FindSkinBitmap(int id) {
  // The loop variable has to stay a reference, because its address is what the caller receives. A
  // copy here would leave the caller with a pointer to a local that ends with the loop.
  for (const SkinBitmap& b : kBitmaps)
    if (b.id == id) return &b;
  // An id that no row has, such as 0 or a negative one, ends here after a compare with every row.
  // Callers must test for null before reading a size or key.
  return nullptr;
}

}  // namespace skin
