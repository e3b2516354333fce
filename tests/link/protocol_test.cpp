// The frame parser, value coding, lamp map and name tables.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "link/lamp_map.h"
#include "link/protocol.h"
#include "link/surface_parser.h"
#include "tests/link/recording_poster.h"

namespace {

using surface::ParseSurfaceBytes;

// Each call gets a fresh poster, so no posts carry over from one case to the next. The whole
// vector goes in as a single batch, and every post must carry the id 1044 before its wParam and
// lParam are taken as control id and value.
std::vector<Control> Parse(const std::vector<uint8_t>& bytes) {
  RecordingPoster poster;
  ParseSurfaceBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), &poster);
  for (const Posted& p : poster.posts()) EXPECT_EQ(p.id, 1044u);
  return Controls(poster.posts());
}

// The rows rest on one layout: 0x55, id, value, 0xFF, with the value in sign-magnitude form. So
// 0x55 0x3D 0x85 0xFF gives id 61 and, from sign bit 0x80 plus magnitude 5, the value -5. An empty
// expected list means that nothing may be posted.
TEST(SurfaceParser, FindsFramesInBatches) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<Control> expected;
  } cases[] = {
      {"button code", {0x55, 0x33, 0x05, 0xFF}, {{51, 5}}},
      {"negative value", {0x55, 0x3D, 0x85, 0xFF}, {{61, -5}}},
      {"minus zero is zero", {0x55, 0x30, 0x80, 0xFF}, {{48, 0}}},
      {"largest steps", {0x55, 0x30, 0xFF, 0xFF, 0x55, 0x30, 0x7F, 0xFF}, {{48, -127}, {48, 127}}},
      {"garbage before a frame", {0x00, 0x55, 0x12, 0x55, 0x33, 0x05, 0xFF}, {{51, 5}}},
      {"three bytes", {0x55, 0x33, 0x05}, {}},
      {"empty", {}, {}},
      {"two frames back to back", {0x55, 0x33, 0x05, 0xFF, 0x55, 0xB3, 0x22, 0xFF}, {{51, 5}, {179, 34}}},
      {"markers as id and value", {0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF}, {{85, 85}, {255, -127}}},
      {"start marker inside a broken frame", {0x55, 0x55, 0x01, 0x02, 0xFF}, {{1, 2}}},
      {"wrong end marker", {0x55, 0x33, 0x05, 0xFE}, {}},
      {"wrong start marker", {0xAA, 0x33, 0x05, 0xFF}, {}},
      {"partial frame at the end is dropped", {0x55, 0x33, 0x05, 0xFF, 0x55, 0x3D}, {{51, 5}}},
      {"tail of a frame at the start is skipped", {0x05, 0xFF, 0x55, 0x3D, 0x85, 0xFF}, {{61, -5}}},
      {"ignored ids are posted all the same", {0x55, 0x00, 0x00, 0xFF, 0x55, 0xB1, 0x01, 0xFF}, {{0, 0}, {177, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.bytes), c.expected) << c.what;
}

TEST(SurfaceParser, FrameSplitAcrossBatchesIsLostWholeOthersArrive) {
  const std::vector<uint8_t> stream = {0x55, 0x33, 0x05, 0xFF, 0x55, 0x3D, 0x85, 0xFF, 0x55, 0x3E, 0x20, 0xFF};
  const std::vector<Control> frames = {{51, 5}, {61, -5}, {62, 32}};
  // Both ends are included, so at cut 0 and at cut 12 one of the two calls gets a length of zero
  // and all three frames must still arrive.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    RecordingPoster poster;
    ParseSurfaceBytes(stream.data(), static_cast<uint32_t>(cut), &poster);
    ParseSurfaceBytes(stream.data() + cut, static_cast<uint32_t>(stream.size() - cut), &poster);
    std::vector<Control> expected;
    for (size_t f = 0; f < frames.size(); ++f) {
      const size_t begin = 4 * f, end = begin + 4;
      // A frame survives when it lies wholly before or wholly after the cut. With cut 5, frame 1
      // covers bytes 4 to 7 and is lost, while frame 0 ends at 4 and frame 2 begins at 8, so both
      // are expected. A cut at 4 or 8 falls between frames and loses none.
      if (end <= cut || begin >= cut) expected.push_back(frames[f]);
    }
    EXPECT_EQ(Controls(poster.posts()), expected) << "cut at " << cut;
  }
}

TEST(SurfaceParser, BurstLongerThanOneReadBufferKeepsOrder) {
  std::vector<uint8_t> burst;
  std::vector<Control> expected;
  for (int i = 0; i < 1100; ++i) {  // 4400 bytes
    // Runs from -127 (i = 0) to 127 (i = 254) and starts again at i = 255. Ids repeat after 256
    // steps instead, so no id and value pair occurs twice in the 1100 frames, and a lost, doubled
    // or swapped frame shows in the comparison.
    const int32_t value = i % 255 - 127;
    const surface::Frame f = surface::SurfaceFrame(static_cast<uint8_t>(i % 256), value);
    burst.insert(burst.end(), f.begin(), f.end());
    expected.push_back({i % 256, value});
  }
  EXPECT_EQ(Parse(burst), expected);
}

// Bit 7 is the sign and the low seven bits are the magnitude: 0xC0 is 0x80 plus 0x40, hence -64.
// Both 0x00 and 0x80 decode to 0, so the round trip below starts from the number and not from the
// byte.
TEST(ValueCoding, SignMagnitudeBothWays) {
  struct Case {
    uint8_t encoded;
    int32_t decoded;
  } cases[] = {{0x00, 0}, {0x01, 1},  {0x20, 32}, {0x3F, 63},  {0x7F, 127},
               {0x80, 0}, {0x81, -1}, {0x85, -5}, {0xC0, -64}, {0xFF, -127}};
  // The cast makes a failure print the byte as a number; a uint8_t would be streamed as a
  // character.
  for (const Case& c : cases) EXPECT_EQ(surface::DecodeValue(c.encoded), c.decoded) << int(c.encoded);
  for (int32_t v = -127; v <= 127; ++v) {
    EXPECT_EQ(surface::DecodeValue(surface::EncodeValue(v)), v);
    // The round trip alone would not notice zero encoded as 0x80, since that also decodes to 0.
    EXPECT_EQ(surface::EncodeValue(v) & 0x80, v < 0 ? 0x80 : 0) << v;  // zero goes out as 0x00
  }
}

TEST(Frames, BothDirectionsByteExact) {
  EXPECT_EQ(surface::SurfaceFrame(surface::BUTTON_A, surface::kButtonPlayPause),
            (surface::Frame{0x55, 0x33, 0x22, 0xFF}));
  EXPECT_EQ(surface::SurfaceFrame(surface::PITCH_A, -5), (surface::Frame{0x55, 0x3D, 0x85, 0xFF}));
  // Frames to the surface start with 0xAA instead of 0x55. The second argument is a raw byte that
  // goes out unchanged, not a signed value to encode.
  EXPECT_EQ(surface::BoardFrame(150, 0x81), (surface::Frame{0xAA, 0x96, 0x81, 0xFF}));
}

// Every lamp of the left half: its byte and bit, written out from the wiring.
struct LampCase {
  int32_t lamp;
  int byteIndex;
  uint8_t mask;
};
// Bytes 0 and 4 use all eight bits, while bytes 1 to 3 leave bit 0 unused: 8 + 3 * 7 + 8 gives the
// 37 lamps 0 to 36.
constexpr LampCase kLeftLamps[] = {
    {0, 0, 0x01},  {1, 0, 0x02},  {2, 0, 0x04},  {3, 0, 0x08},  {4, 0, 0x10},  {5, 0, 0x20},  {6, 0, 0x40},
    {7, 0, 0x80},  {8, 1, 0x02},  {9, 1, 0x04},  {10, 1, 0x08}, {11, 1, 0x10}, {12, 1, 0x20}, {13, 1, 0x40},
    {14, 1, 0x80}, {15, 2, 0x02}, {16, 2, 0x04}, {17, 2, 0x08}, {18, 2, 0x10}, {19, 2, 0x20}, {20, 2, 0x40},
    {21, 2, 0x80}, {22, 3, 0x02}, {23, 3, 0x04}, {24, 3, 0x08}, {25, 3, 0x10}, {26, 3, 0x20}, {27, 3, 0x40},
    {28, 3, 0x80}, {29, 4, 0x01}, {30, 4, 0x02}, {31, 4, 0x04}, {32, 4, 0x08}, {33, 4, 0x10}, {34, 4, 0x20},
    {35, 4, 0x40}, {36, 4, 0x80},
};

// The table lists the left half only; the right half follows by fixed offsets of 100 for the lamp
// number and 5 for the byte. Lamp 8 is byte 1 in frame 19, so lamp 108 is byte 6 in frame 147,
// with the same mask, twin and name.
TEST(LampMap, EveryLampOfBothHalves) {
  for (const LampCase& c : kLeftLamps) {
    surface::LampLocation left, right;
    ASSERT_TRUE(surface::FindLamp(c.lamp, &left)) << c.lamp;
    EXPECT_EQ(left.byteIndex, c.byteIndex) << c.lamp;
    EXPECT_EQ(left.mask, c.mask) << c.lamp;
    EXPECT_EQ(left.frameId, 18 + c.byteIndex) << c.lamp;
    EXPECT_EQ(left.half, 0);
    ASSERT_TRUE(surface::FindLamp(c.lamp + 100, &right)) << c.lamp + 100;
    EXPECT_EQ(right.byteIndex, c.byteIndex + 5) << c.lamp + 100;
    EXPECT_EQ(right.mask, c.mask) << c.lamp + 100;
    EXPECT_EQ(right.frameId, 146 + c.byteIndex) << c.lamp + 100;
    EXPECT_EQ(right.half, 1);
    EXPECT_EQ(right.twin, left.twin);
    // The way back, as the virtual surface decodes a lamp byte.
    EXPECT_EQ(surface::LampAt(c.byteIndex, c.mask), c.lamp);
    EXPECT_EQ(surface::LampAt(c.byteIndex + 5, c.mask), c.lamp + 100);
    EXPECT_EQ(surface::LampByteOfFrameId(left.frameId), c.byteIndex);
    EXPECT_EQ(surface::LampByteOfFrameId(right.frameId), c.byteIndex + 5);
    EXPECT_STREQ(surface::LampName(c.lamp), surface::LampName(c.lamp + 100));
  }
}

TEST(LampMap, UnusedBitsAndNumbersOutsideTheMap) {
  surface::LampLocation where;
  // These are the edges of the two ranges 0 to 36 and 100 to 136, the gap between them, and the
  // extremes of int32_t.
  for (int32_t lamp : {-1, 37, 50, 99, 137, 200, INT_MIN, INT_MAX})
    EXPECT_FALSE(surface::FindLamp(lamp, &where)) << lamp;
  // Bit 0 of these bytes belongs to no lamp, in either half.
  for (int byte : {1, 2, 3, 6, 7, 8}) EXPECT_EQ(surface::LampAt(byte, 0x01), -1) << byte;
  EXPECT_EQ(surface::LampAt(0, 0x03), -1);  // not a single lamp
  // Ten lamp bytes exist, 0 to 9, so 10 is the first index past the end.
  EXPECT_EQ(surface::LampAt(10, 0x01), -1);
  // Lamp frames have the ids 18 to 22 and 146 to 150; the list holds the neighbours on both sides
  // of each range.
  for (int id : {16, 17, 23, 144, 145, 151, 160})
    EXPECT_EQ(surface::LampByteOfFrameId(static_cast<uint8_t>(id)), -1) << id;
  EXPECT_EQ(surface::LampName(37), nullptr);
}

// Rows mix lamps of both halves, which share twins and names. A lamp with no button on the screen
// has the twin kNone but still has a name, as lamp 8 does.
TEST(LampMap, ScreenTwinsAndNames) {
  struct Case {
    int32_t lamp;
    surface::ScreenTwin twin;
    const char* name;
    // clang-format off
  } cases[] = {
      {1, surface::ScreenTwin::kCueButton, "cue"},          {102, surface::ScreenTwin::kCuePlayButton, "cue-play"},
      {3, surface::ScreenTwin::kPlayPauseButton, "play"},   {122, surface::ScreenTwin::kLoopInButton, "loop-in"},
      {23, surface::ScreenTwin::kLoopOutButton, "loop-out"}, {131, surface::ScreenTwin::kEffectButton, "effect-on"},
      {33, surface::ScreenTwin::kHotCue3Button, "hot-cue-3"}, {34, surface::ScreenTwin::kHotCue2Button, "hot-cue-2"},
      {135, surface::ScreenTwin::kHotCue1Button, "hot-cue-1"}, {0, surface::ScreenTwin::kNone, "pitch-range-50"},
      {8, surface::ScreenTwin::kNone, "loop-2"},             {129, surface::ScreenTwin::kNone, "pitch-on"},
      {136, surface::ScreenTwin::kNone, "key-lock"},
  };
  // clang-format on
  for (const Case& c : cases) {
    surface::LampLocation where;
    ASSERT_TRUE(surface::FindLamp(c.lamp, &where));
    EXPECT_EQ(where.twin, c.twin) << c.lamp;
    EXPECT_STREQ(surface::LampName(c.lamp), c.name) << c.lamp;
  }
}

TEST(Names, KnownAndIgnoredControlsAndButtons) {
  for (int id : {48, 49, 50, 51, 52, 53, 56, 65, 176, 178, 181, 184, 190, 193})
    EXPECT_NE(surface::ControlName(id), nullptr) << id;
  // Includes ids inside the gaps between known controls, such as 54 and 55, as well as both ends
  // of the byte range.
  for (int id : {0, 47, 54, 55, 66, 175, 177, 182, 183, 194, 255}) EXPECT_EQ(surface::ControlName(id), nullptr) << id;
  EXPECT_STREQ(surface::ControlName(190), "CUE_MIX");
  for (int code = 1; code <= 43; ++code) {
    const bool silent = code == 15 || (code >= 37 && code <= 41);
    // Comparing the two truth values checks both directions at once: codes 15 and 37 to 41 must
    // have no name, and the other codes from 1 to 43 must have one.
    EXPECT_EQ(surface::ButtonName(code) == nullptr, silent) << code;
  }
  EXPECT_EQ(surface::ButtonName(0), nullptr);
  EXPECT_EQ(surface::ButtonName(44), nullptr);
  EXPECT_STREQ(surface::ButtonName(34), "play");
}

}  // namespace
