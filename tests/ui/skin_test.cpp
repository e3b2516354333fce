// The default skin: every bitmap the screens use exists, at the size the
// layout needs, as the generator drew it.
#include <gtest/gtest.h>

#include <set>

#include "platform/display_skin.h"
#include "skin/skin_table.h"

namespace {

// What the layout asks of each bitmap, written down independently of the
// table: width range, height, key.
struct Need {
  // Both width limits are inclusive, and equal limits demand an exact width. A height of 0 means
  // that any height will do.
  int id, minWidth, maxWidth, height;
  skin::Key key;
};
using K = skin::Key;
// clang-format off
constexpr Need kNeeds[] = {
    {168, 800, 800, 480, K::None}, {104, 800, 800, 480, K::None}, {198, 800, 800, 480, K::None},
    {196, 800, 800, 480, K::None}, {149, 600, 600, 28, K::Red},    {112, 480, 480, 240, K::Magenta},
    {125, 18, 18, 20, K::Magenta}, {126, 18, 18, 20, K::Magenta},  {215, 88, 88, 45, K::Magenta},
    {214, 88, 88, 45, K::Magenta}, {222, 88, 88, 45, K::Magenta},  {223, 88, 88, 45, K::Magenta},
    {129, 72, 80, 50, K::Magenta}, {128, 72, 80, 50, K::Magenta},  {131, 72, 80, 50, K::Magenta},
    {130, 72, 80, 50, K::Magenta}, {133, 72, 80, 50, K::Magenta},  {132, 72, 80, 50, K::Magenta},
    {220, 100, 100, 115, K::Magenta}, {219, 100, 100, 115, K::Magenta}, {218, 100, 100, 115, K::Magenta},
    {217, 100, 100, 115, K::Magenta}, {138, 37, 37, 26, K::Magenta}, {137, 37, 37, 26, K::Magenta},
    {140, 37, 37, 26, K::Magenta}, {139, 37, 37, 26, K::Magenta},  {142, 51, 58, 33, K::Magenta},
    {141, 51, 58, 33, K::Magenta}, {144, 51, 58, 33, K::Magenta},  {143, 51, 58, 33, K::Magenta},
    {136, 51, 58, 33, K::Magenta}, {135, 51, 58, 33, K::Magenta},  {203, 37, 37, 26, K::Magenta},
    {202, 37, 37, 26, K::Magenta}, {148, 46, 46, 18, K::Magenta},  {162, 600, 600, 8, K::Magenta},
    {163, 600, 600, 8, K::Magenta}, {213, 600, 600, 8, K::Magenta}, {216, 60, 60, 60, K::Red},
    {154, 22, 22, 22, K::Magenta}, {153, 22, 22, 22, K::Magenta},  {150, 97, 97, 24, K::Red},
    {224, 70, 70, 22, K::Red},     {156, 300, 300, 30, K::Red},    {155, 80, 80, 34, K::Red},
    {197, 30, 30, 24, K::Red},     {166, 80, 80, 21, K::Magenta},  {159, 1, 1, 100, K::None},
    {160, 1, 1, 100, K::None},     {161, 1, 1, 100, K::None},      {167, 1, 1, 100, K::None},
    {201, 1, 1, 100, K::None},     {200, 1, 1, 100, K::None},      {183, 96, 96, 16, K::Magenta},
    {105, 134, 134, 30, K::Magenta}, {107, 19, 19, 30, K::Magenta}, {164, 30, 30, 30, K::Red},
    {165, 30, 30, 30, K::Red},     {124, 660, 660, 400, K::Magenta}, {221, 144, 144, 24, K::Black},
    {110, 1, 60, 0, K::Magenta},   {111, 1, 60, 0, K::Magenta},    {151, 1, 200, 0, K::Magenta},
    {152, 1, 200, 0, K::Magenta},  {114, 1, 800, 0, K::Magenta},   {119, 1, 800, 0, K::Magenta},
    {122, 16, 17, 0, K::Magenta},  {113, 16, 17, 0, K::Magenta},   {123, 5, 5, 0, K::Magenta},
    {117, 40, 40, 27, K::Magenta}, {118, 40, 40, 27, K::Magenta},  {115, 40, 40, 27, K::Magenta},
    {116, 40, 40, 27, K::Magenta},
};
// clang-format on
// Loop lengths 1/32 ... 32, unlit and lit: 20 to 29 wide, 24 high.
constexpr int kLoopIds[] = {188, 187, 190, 189, 192, 191, 194, 193, 170, 169, 172,
                            171, 174, 173, 176, 175, 178, 177, 180, 179, 182, 181};

// Checks the table in both directions: each id needed must be there with a fitting size and key,
// and the final count rules out entries that nobody listed.
TEST(Skin, TableHoldsEveryBitmapOnceAtTheLayoutsSize) {
  std::set<int> seen;
  // Inserting into the set fails for an id already seen, which catches a bitmap listed twice. The
  // same set supplies the count compared at the end.
  for (const skin::SkinBitmap& b : skin::SkinBitmaps()) EXPECT_TRUE(seen.insert(b.id).second) << "twice: " << b.id;
  for (const Need& n : kNeeds) {
    const skin::SkinBitmap* b = skin::FindSkinBitmap(n.id);
    ASSERT_NE(b, nullptr) << n.id;
    EXPECT_GE(b->width, n.minWidth) << n.id;
    EXPECT_LE(b->width, n.maxWidth) << n.id;
    // Entry 110, for example, has height 0, so only its width, 1 to 60, and its key are checked.
    if (n.height) {
      EXPECT_EQ(b->height, n.height) << n.id;
    }
    EXPECT_EQ(b->key, n.key) << n.id;
  }
  // The 22 ids are an unlit and a lit picture for each of 11 lengths. They are checked for size
  // only, not for their key.
  for (int id : kLoopIds) {
    const skin::SkinBitmap* b = skin::FindSkinBitmap(id);
    ASSERT_NE(b, nullptr) << id;
    EXPECT_GE(b->width, 20) << id;
    EXPECT_LE(b->width, 29) << id;
    EXPECT_EQ(b->height, 24) << id;
  }
  // Each listed id was found above, so equal counts mean the table holds nothing else. This relies
  // on the two lists naming no id twice; a bitmap added to the table must be added to one of them
  // as well.
  EXPECT_EQ(seen.size(), std::size(kNeeds) + std::size(kLoopIds));
}

// Loads each bitmap from the skin itself and compares it with its table entry, so a skin generated
// from an older table fails here. The skin's path is in the message to show which one was read.
TEST(Skin, GeneratedFilesMatchTheTable) {
  for (const skin::SkinBitmap& b : skin::SkinBitmaps()) {
    std::optional<platform::Bitmap> bitmap = platform::DefaultSkin().Load(b.id);
    // Must stop the test on failure, because the lines below read through the optional.
    ASSERT_TRUE(bitmap.has_value()) << b.id << " in " << platform::DefaultSkin().Path();
    EXPECT_EQ(bitmap->width, b.width) << b.id;
    EXPECT_EQ(bitmap->height, b.height) << b.id;
  }
}

// A keyed image shows its key where it is transparent; the list icons sit on black.
TEST(Skin, KeyedImagesCarryTheirKeyColour) {
  const struct {
    // The pixel at (x, y) must match the colour when equal is true and differ from it when false.
    // Magenta and black read the same in RGB and BGR order, so the probes do not depend on the
    // byte order.
    int id, x, y;
    uint32_t colour;
    bool equal;
  } probes[] = {{112, 0, 0, 0xFF00FF, true},
                {124, 0, 0, 0xFF00FF, true},
                {221, 0, 0, 0x000000, true},
                {221, 3 * 24 + 1, 1, 0x000000, false},  // the selected icons sit on the selection red
                {168, 400, 240, 0xFF00FF, false}};
  for (const auto& p : probes) {
    std::optional<platform::Bitmap> bitmap = platform::DefaultSkin().Load(p.id);
    ASSERT_TRUE(bitmap.has_value());
    // Pixels are stored row by row without padding. For (73, 1) in the 144-wide icon sheet the
    // index is 144 + 73 = 217, inside the fourth icon.
    const uint32_t pixel = bitmap->pixels[static_cast<size_t>(p.y) * bitmap->width + p.x];
    EXPECT_EQ(pixel == p.colour, p.equal) << p.id << " at " << p.x << "," << p.y;
  }
}

}  // namespace
