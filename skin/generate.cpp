// tavrel-skin: draws the default skin, one "<id>.png" per entry of the skin
// table, into the folder given as its argument. Run by the build.
//
// Shapes are drawn with signed distance functions (coverage = 0.5 - distance,
// so every edge is anti-aliased), flattened onto the image's matte colour, and
// pixels left transparent become the image's colour key. Text comes from the
// console's own text renderer so the skin matches what it draws at run time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/text.h"
#include "skin/skin_table.h"

namespace {

using platform::Rect;

// Channels are floats on a 0 to 255 scale and are not clamped here. Mixing keeps the fractions,
// and rounding and clamping happen once, in Ref.
struct Rgb {
  float r, g, b;
};
constexpr Rgb Grey(float v) { return {v, v, v}; }

// The console's palette: dark brushed panels, cyan for loops and the deck A
// accent, amber for cues, green for play, red for recording and the selection.
constexpr Rgb kBody = {16, 18, 22};
constexpr Rgb kPanel = {30, 34, 40};
constexpr Rgb kPanelEdge = {58, 64, 74};
constexpr Rgb kCaption = {140, 152, 168};
constexpr Rgb kCyan = {0, 200, 235};
constexpr Rgb kAmber = {255, 168, 24};
constexpr Rgb kGreen = {60, 225, 95};
constexpr Rgb kRed = {235, 40, 40};
constexpr Rgb kSelection = {128, 18, 26};
constexpr Rgb kButtonTop = {70, 75, 84};
constexpr Rgb kButtonBottom = {40, 43, 50};

Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
// Rounds and clamps each channel, then packs red into the low byte, green into the next and blue
// above it. kCyan {0, 200, 235} becomes 0xEBC800, so the order is the reverse of the usual
// 0xRRGGBB notation.
uint32_t Ref(Rgb c) {
  auto q = [](float v) { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return q(c.r) | (q(c.g) << 8) | (q(c.b) << 16);
}

using Sdf = std::function<float(float, float)>;

// Folds the point into one quadrant around the centre and measures it against an inner box shrunk
// by the radius. The result is negative inside, zero on the edge and positive outside, in pixels.
Sdf RoundRect(float x0, float y0, float x1, float y1, float radius) {
  return [=](float x, float y) {
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const float qx = std::fabs(x - cx) - ((x1 - x0) / 2 - radius), qy = std::fabs(y - cy) - ((y1 - y0) / 2 - radius);
    // The hypot term measures points beyond the inner box, which rounds the corners; the min term
    // measures points within it. For a box 0..10 with radius 2, the centre has qx = qy = -3,
    // giving 0 - 3 - 2 = -5, the true distance to the nearest side.
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}
Sdf Circle(float cx, float cy, float r) {
  return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}
Sdf Segment(float ax, float ay, float bx, float by, float halfWidth) {
  return [=](float x, float y) {
    const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    // Projects the point onto the line and clamps to its two ends, so the ends come out round and
    // reach halfWidth past a and b. The two ends must differ, because equal ends divide zero by
    // zero.
    const float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - t * dx, py - t * dy) - halfWidth;
  };
}
// Convex polygon, corners clockwise on screen (y down).
Sdf Polygon(std::vector<std::pair<float, float>> pts) {
  // The corner list is captured by value because the returned function outlives the parameter.
  return [pts](float x, float y) {
    float d = -1e9f;
    for (size_t i = 0; i < pts.size(); ++i) {
      const auto [ax, ay] = pts[i];
      const auto [bx, by] = pts[(i + 1) % pts.size()];
      const float nx = by - ay, ny = ax - bx, len = std::hypot(nx, ny);
      // (nx, ny) points outwards only for the clockwise order. For a top edge from (0,0) to (10,0)
      // it is (0,-10), so a point at y = -1 gets +1, outside. The largest edge distance wins,
      // since a point is inside only when it is behind every edge; the opposite order would turn
      // the signs round.
      d = std::max(d, ((x - ax) * nx + (y - ay) * ny) / len);
    }
    return d;
  };
}

// A canvas of premultiplied-free RGB plus coverage.
class Canvas {
 public:
  // Starts fully transparent. alpha_ takes its size from rgb_, so rgb_ must stay declared before
  // alpha_: members are initialised in declaration order.
  Canvas(int w, int h) : w_(w), h_(h), rgb_(static_cast<size_t>(w) * h, Rgb{0, 0, 0}), alpha_(rgb_.size(), 0.0f) {}
  int W() const { return w_; }
  int H() const { return h_; }

  // Paints `shape` with a vertical gradient from `top` (at y0) to `bottom` (at y1).
  void Fill(const Sdf& shape, Rgb top, Rgb bottom, float y0 = 0, float y1 = 1, float opacity = 1) {
    for (int y = 0; y < h_; ++y) {
      // The gradient is sampled at the row's centre and holds its end colours outside y0..y1. A
      // caller with two different colours has to pass y0 and y1, as the defaults squeeze the whole
      // gradient into the first row.
      const float t = y1 > y0 ? std::clamp((y + 0.5f - y0) / (y1 - y0), 0.0f, 1.0f) : 0.0f;
      const Rgb c = Mix(top, bottom, t);
      for (int x = 0; x < w_; ++x) {
        // Distances are taken at pixel centres, so edges on whole coordinates stay crisp. With a
        // left edge at x = 1, pixel 0 (centre 0.5) is at +0.5 and gets no cover, while pixel 1
        // (centre 1.5) is at -0.5 and gets full cover.
        const float cover = std::clamp(0.5f - shape(x + 0.5f, y + 0.5f), 0.0f, 1.0f) * opacity;
        if (cover <= 0) continue;
        const size_t i = static_cast<size_t>(y) * w_ + x;
        // The first paint on an empty pixel takes the colour as it is and leaves the partial cover
        // to alpha_. Mixing with the initial black here would darken the shape's edges.
        rgb_[i] = alpha_[i] > 0 ? Mix(rgb_[i], c, cover) : c;
        // Cover adds up without passing 1: a half covered pixel painted again at 0.5 ends at 0.5 +
        // 0.5 * 0.5 = 0.75.
        alpha_[i] = alpha_[i] + (1 - alpha_[i]) * cover;
      }
    }
  }
  // The type of the third argument picks the overload: a float is an opacity with one flat colour,
  // an Rgb is the lower gradient colour.
  void Fill(const Sdf& shape, Rgb colour, float opacity = 1) { Fill(shape, colour, colour, 0, 1, opacity); }

  // Onto a surface: transparent pixels become the key, edges blend with the matte.
  std::unique_ptr<platform::Surface> Flatten(skin::Key key, Rgb matte) const {
    auto surface = std::make_unique<platform::Surface>(w_, h_);
    uint16_t* px = nullptr;
    int pitch = 0;
    surface->Lock(&px, &pitch);
    // These constants use Ref's byte order, so 0x0000FF is red. With Key::None the value falls
    // through to 0 but is not used, since both tests below check for None first.
    const uint16_t keyValue = platform::ColourTo565(key == skin::Key::Magenta ? 0xFF00FF
                                                    : key == skin::Key::Red   ? 0x0000FF
                                                                              : 0x000000);
    for (size_t i = 0; i < rgb_.size(); ++i) {
      // The key is all or nothing, so half cover is the cut-off: a pixel at 0.49 becomes the key
      // and one at 0.5 stays as an even blend with the matte. With Key::None even an untouched
      // pixel is written, as pure matte.
      if (key != skin::Key::None && alpha_[i] < 0.5f) {
        px[i] = keyValue;
        continue;
      }
      uint16_t v = platform::ColourTo565(Ref(Mix(matte, rgb_[i], alpha_[i])));
      // 0x0020 is the lowest bit of the six green bits, so the nudge is the smallest green change:
      // with the black key, an opaque 0x0000 is stored as 0x0020. Text drawn on the surface later
      // does not pass through this step.
      if (key != skin::Key::None && v == keyValue) v ^= 0x0020;  // opaque pixels never equal the key
      px[i] = v;
    }
    return surface;
  }

 private:
  // rgb_ and alpha_ are parallel arrays, row by row, with the pixel (x, y) at y * w_ + x.
  int w_, h_;
  std::vector<Rgb> rgb_;
  std::vector<float> alpha_;
};

// Draws on a finished surface, so it has to come after Flatten. The box holds left, top, right and
// bottom edges, not a width and height.
void Text(platform::Surface& s, std::u16string_view text, Rect box, int height, Rgb colour,
          uint32_t format = platform::kTextCentre | platform::kTextVCentre, bool bold = true) {
  platform::DrawContext dc;
  // On failure the surface simply keeps its artwork without the text; the caller is not told.
  if (s.OpenContext(&dc) < 0) return;
  dc.DrawText(text, platform::Font("tahoma", height, bold ? 700 : 400), box, format, Ref(colour));
  s.CloseContext(&dc);
}

// A raised button body; lit buttons glow in their accent colour.
void ButtonBody(Canvas& c, bool lit, Rgb accent, float radius = 6) {
  // Painted from back to front: a dark full-size shape, the face inset by one pixel so that the
  // dark shows as a rim, then a faint white gloss over the upper 45 percent. The inner radius
  // shrinks with the inset to keep the rim even round the corners.
  const float w = c.W(), h = c.H();
  c.Fill(RoundRect(0, 0, w, h, radius), Grey(12));
  if (lit) {
    // The lit face runs from the accent mixed a quarter towards white down to the accent darkened
    // by 35 percent. For kCyan that is about (64, 214, 240) at the top and (0, 130, 153) at the
    // bottom.
    c.Fill(RoundRect(1, 1, w - 1, h - 1, radius - 1), Mix(accent, Grey(255), 0.25f), Mix(accent, Grey(0), 0.35f), 0, h);
    c.Fill(RoundRect(3, 2, w - 3, h * 0.45f, radius - 2), Grey(255), 0.18f);
  } else {
    c.Fill(RoundRect(1, 1, w - 1, h - 1, radius - 1), kButtonTop, kButtonBottom, 0, h);
    c.Fill(RoundRect(3, 2, w - 3, h * 0.45f, radius - 2), Grey(255), 0.06f);
  }
}

// The accent shows only when lit; an unlit button has the same grey face whatever accent is
// passed. The rounded corners become the magenta key.
std::unique_ptr<platform::Surface> LabelledButton(int w, int h, bool lit, Rgb accent, std::u16string_view label,
                                                  int textHeight, float radius = 6) {
  Canvas c(w, h);
  ButtonBody(c, lit, accent, radius);
  auto s = c.Flatten(skin::Key::Magenta, kPanel);
  Text(*s, label, Rect{0, 0, w, h}, textHeight, lit ? Grey(255) : Grey(175));
  return s;
}

// Transport buttons: a label and a symbol drawn as shapes.
enum class Symbol { None, Play, Pause, PlayPause };
std::unique_ptr<platform::Surface> TransportButton(int w, int h, bool lit, Rgb accent, std::u16string_view label,
                                                   Symbol symbol) {
  Canvas c(w, h);
  ButtonBody(c, lit, accent, 8);
  // Unlit symbols keep a muted hint of the accent: kGreen {60, 225, 95} moves 55 percent towards
  // grey 150, to about (110, 184, 125).
  const Rgb ink = lit ? Grey(255) : Mix(accent, Grey(150), 0.55f);
  // s is half the symbol's height. The centre at 68 percent of the height leaves the upper part of
  // the button to the label.
  const float cy = h * 0.68f, s = 7;
  // x is the symbol's left edge, chosen to centre it. A single triangle or pause sign is about 11
  // wide, so it starts 6 left of the middle. The unlabelled case is sized for PlayPause: 11.2 + 5
  // + 11 = 27.2 wide, so it starts 14 left.
  float x = label.empty() ? w / 2.0f - 14 : w / 2.0f - 6;
  if (symbol == Symbol::Play || symbol == Symbol::PlayPause) {
    c.Fill(Polygon({{x, cy - s}, {x + 1.6f * s, cy}, {x, cy + s}}), ink);
    // Moves past the triangle plus a gap of 5, so that in PlayPause the bars follow it instead of
    // covering it.
    x += 1.6f * s + 5;
  }
  if (symbol == Symbol::Pause || symbol == Symbol::PlayPause) {
    c.Fill(RoundRect(x, cy - s, x + 4, cy + s, 1), ink);
    c.Fill(RoundRect(x + 7, cy - s, x + 11, cy + s, 1), ink);
  }
  auto out = c.Flatten(skin::Key::Magenta, kPanel);
  if (!label.empty()) Text(*out, label, Rect{0, 3, w, h / 2 + 4}, 15, lit ? Grey(255) : Grey(190));
  return out;
}

// Draws one knob into the 60 by 60 cell whose top left corner is (ox, oy). The outermost paint
// reaches 26 + 1.6 = 27.6 from the centre, which keeps it clear of the neighbouring cells.
void Knob(Canvas& c, float ox, float oy, int frame) {
  const float cx = ox + 30, cy = oy + 30;
  // Frames 0 to 31 sweep 270 degrees, with 0 pointing straight up because x uses sine and y uses
  // minus cosine. Frame 0 points to the lower left and frame 31 to the lower right; frame 15 is at
  // about -4.4 degrees, as the exact top falls between 15 and 16.
  const float angle = (-135.0f + 270.0f * frame / 31.0f) * 3.14159265f / 180.0f;
  // Value arc: dots from the start to the current angle.
  for (int i = 0; i <= 31; ++i) {
    const float a = (-135.0f + 270.0f * i / 31.0f) * 3.14159265f / 180.0f;
    const float px = cx + 26 * std::sin(a), py = cy - 26 * std::cos(a);
    // The dot at the current frame counts as lit, so frame 0 shows one cyan dot and frame 31 shows
    // all 32.
    c.Fill(Circle(px, py, 1.6f), i <= frame ? kCyan : Grey(70));
  }
  // From here each disc covers the middle of the one before, leaving rings; the pointer has to be
  // drawn last to stay visible.
  c.Fill(Circle(cx, cy, 22), Grey(8));
  c.Fill(Circle(cx, cy + 0.5f, 21), Grey(92), Grey(36), cy - 21, cy + 21);
  c.Fill(Circle(cx, cy, 17), Grey(58), Grey(44), cy - 17, cy + 17);
  const float px = cx + 15 * std::sin(angle), py = cy - 15 * std::cos(angle);
  const float qx = cx + 5 * std::sin(angle), qy = cy - 5 * std::cos(angle);
  c.Fill(Segment(qx, qy, px, py, 1.7f), Grey(245));
}

void Caption(platform::Surface& s, std::u16string_view text, Rect box, int height = 11,
             uint32_t format = platform::kTextCentre | platform::kTextVCentre) {
  Text(s, text, box, height, kCaption, format);
}

// A recessed panel with a caption strip at its top.
void PanelBox(Canvas& c, float x0, float y0, float x1, float y1) {
  // The border is the one-pixel ring left showing when the second, inset shape is painted over
  // this one.
  c.Fill(RoundRect(x0, y0, x1, y1, 7), kPanelEdge);
  c.Fill(RoundRect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, 6), Mix(kPanel, Grey(60), 0.15f), kPanel, y0, y1);
}

// Used by both the deck and the waveform screen, so a change here moves the header on both. Deck
// B's boxes are deck A's shifted right by 400.
void HeaderPanels(Canvas& c) {
  PanelBox(c, 4, 2, 396, 124);
  PanelBox(c, 404, 2, 796, 124);
  for (float x : {10.0f, 410.0f}) c.Fill(RoundRect(x, 6, x + 308, 72, 4), Grey(10));      // title well
  for (float x : {326.0f, 726.0f}) c.Fill(RoundRect(x, 2 + 2, x + 68, 72, 4), Grey(10));  // cover well
}

// Must run after Flatten, on a surface laid out by HeaderPanels. Unlike the panels, these captions
// are not a plain shift by 400 (PITCH moves by 682, BPM by 462), so each position is given
// outright.
void HeaderCaptions(platform::Surface& s) {
  for (int x : {21, 703}) Caption(s, u"PITCH", Rect{x, 78, x + 66, 94});
  for (int x : {129, 591}) Caption(s, u"BPM", Rect{x, 78, x + 80, 94});
  Text(s, u"DECK A", Rect{200, 96, 320, 118}, 14, kCyan);
  Text(s, u"DECK B", Rect{470, 96, 590, 118}, 14, kAmber);
}

std::unique_ptr<platform::Surface> DeckScreen() {
  Canvas c(800, 480);
  // The rectangle overshoots the canvas on all sides, so its own edges stay out of sight and every
  // pixel is fully covered.
  c.Fill(RoundRect(-10, -10, 810, 490, 0), kBody, Grey(8), 0, 480);
  HeaderPanels(c);
  // Both sides' coordinates are written out because the layout is not an exact mirror. The loop
  // panel 6..184 does mirror about x = 400 to 616..794, but the sample panel 6..186 goes to
  // 616..794 rather than 614..794.
  for (int side = 0; side < 2; ++side) {
    const bool a = side == 0;
    PanelBox(c, a ? 6 : 616, 130, a ? 184 : 794, 222);    // loop
    PanelBox(c, a ? 188 : 404, 130, a ? 396 : 612, 208);  // effect
    PanelBox(c, a ? 6 : 616, 228, a ? 186 : 794, 346);    // sample
    PanelBox(c, a ? 6 : 616, 352, a ? 186 : 794, 410);    // hot cue
    PanelBox(c, a ? 192 : 546, 212, a ? 250 : 604, 420);  // pitch
    PanelBox(c, a ? 252 : 460, 212, a ? 340 : 548, 470);  // gain / EQ
  }
  PanelBox(c, 352, 212, 446, 420);  // volume
  PanelBox(c, 332, 424, 474, 476);  // crossfader
  c.Fill(Segment(400, 430, 400, 460, 0.8f), Grey(90));
  auto s = c.Flatten(skin::Key::None, kBody);
  HeaderCaptions(*s);
  for (int side = 0; side < 2; ++side) {
    const bool a = side == 0;
    Caption(*s, u"LOOP", Rect{a ? 6 : 616, 132, a ? 184 : 794, 160}, 12);
    Caption(*s, u"EFFECT", Rect{a ? 188 : 404, 132, a ? 264 : 480, 148}, 10);
    Caption(*s, u"SAMPLE", Rect{a ? 80 : 650, 232, a ? 150 : 720, 250}, 12);
    Caption(*s, u"VOL", Rect{a ? 10 : 724, 318, a ? 70 : 784, 330}, 10);
    Caption(*s, u"HOT CUE", Rect{a ? 6 : 616, 354, a ? 186 : 794, 370}, 11);
    Caption(*s, u"RANGE", Rect{a ? 192 : 546, 212, a ? 250 : 604, 224}, 9);
    // Despite the name this is the captions' left edge, not a centre. It puts them on the side of
    // the gain panel nearest the middle of the screen: 316..340 for deck A, 460..484 for deck B.
    const int cx = a ? 316 : 460;
    const char16_t* bands[] = {u"GAIN", u"HIGH", u"MID", u"LOW"};
    // The four rows are 64 apart; MID (i = 2) spans 350 to 366.
    for (int i = 0; i < 4; ++i) Caption(*s, bands[i], Rect{cx, 214 + 64 * i + 8, cx + 24, 214 + 64 * i + 24}, 9);
  }
  Caption(*s, u"A", Rect{354, 216, 394, 232}, 12);
  Caption(*s, u"B", Rect{402, 216, 442, 232}, 12);
  Caption(*s, u"VOLUME", Rect{352, 404, 446, 420}, 10);
  Caption(*s, u"CROSSFADER", Rect{336, 462, 470, 476}, 9);
  return s;
}

std::unique_ptr<platform::Surface> WaveformScreen() {
  Canvas c(800, 480);
  c.Fill(RoundRect(-10, -10, 810, 490, 0), kBody, Grey(8), 0, 480);
  HeaderPanels(c);
  for (int deck = 0; deck < 2; ++deck) {
    const float top = deck == 0 ? 196 : 296;
    PanelBox(c, 2, top + 10, 90, top + 76);
    PanelBox(c, 710, top + 10, 798, top + 76);
    c.Fill(RoundRect(96, top, 704, top + 68, 5), kPanelEdge);
    c.Fill(RoundRect(97, top + 1, 703, top + 67, 4), Grey(4));
    // Two pixels wide around x = 400, the middle of the 96..704 well, and painted after the well
    // so that it stays on top.
    c.Fill(RoundRect(399, top + 2, 401, top + 66, 0), kRed);  // play position line
  }
  for (float y : {172.0f, 380.0f}) c.Fill(RoundRect(96, y, 704, y + 16, 4), Grey(10));
  PanelBox(c, 56, 424, 344, 478);
  PanelBox(c, 458, 424, 746, 478);
  auto s = c.Flatten(skin::Key::None, kBody);
  HeaderCaptions(*s);
  for (int deck = 0; deck < 2; ++deck) {
    // Repeats the row tops of the loop above as integers for Rect; the two must be changed
    // together or the captions leave their panels.
    const int top = deck == 0 ? 196 : 296;
    Caption(*s, u"ELAPSED", Rect{2, top + 62, 52, top + 76}, 9);
    Caption(*s, u"REMAIN", Rect{710, top + 62, 764, top + 76}, 9);
  }
  Caption(*s, u"FX", Rect{30, 440, 62, 460}, 12);
  Caption(*s, u"FX", Rect{432, 440, 464, 460}, 12);
  return s;
}

std::unique_ptr<platform::Surface> BrowserScreen() {
  Canvas c(800, 480);
  c.Fill(RoundRect(-10, -10, 810, 490, 0), kBody, Grey(8), 0, 480);
  PanelBox(c, 114, 8, 786, 46);
  PanelBox(c, 114, 56, 786, 466);
  c.Fill(RoundRect(0, 60, 108, 400, 0), Grey(14));
  auto s = c.Flatten(skin::Key::None, kBody);
  Text(*s, u"BROWSER", Rect{0, 40, 108, 70}, 14, kCaption);
  Text(*s, u"TAVREL", Rect{0, 8, 108, 36}, 18, kCyan);
  return s;
}

std::unique_ptr<platform::Surface> Splash() {
  Canvas c(800, 480);
  c.Fill(RoundRect(-10, -10, 810, 490, 0), Grey(0));
  const float cx = 400, cy = 220;
  c.Fill(Circle(cx, cy, 170), Grey(22), Grey(6), cy - 170, cy + 170);
  // Each groove is a ring: the distance to a circle of radius r, less a half width of 0.4. Radii
  // run from 60 to 162, which keeps them outside the centre label (56) and inside the disc (170).
  for (float r = 60; r < 166; r += 6)  // grooves
    c.Fill([=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - 0.4f; }, Grey(60), 0.5f);
  // A broad, very faint ring from radius 95 to 145 that lightens the grooves already painted
  // beneath it.
  c.Fill([=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - 120) - 25; }, Grey(255), 0.05f);
  c.Fill(Circle(cx, cy, 56), Mix(kCyan, Grey(0), 0.2f), Mix(kCyan, Grey(0), 0.6f), cy - 56, cy + 56);
  c.Fill(Circle(cx, cy, 5), Grey(0));
  auto s = c.Flatten(skin::Key::None, Grey(0));
  Text(*s, u"TAVREL", Rect{350, 190, 450, 220}, 22, Grey(255));
  Text(*s, u"DJ CONSOLE", Rect{350, 228, 450, 248}, 11, Grey(230));
  return s;
}

// The key also picks the style: Red gives the dark square-cornered box and ignores `light`, which
// only matters for the other keys.
std::unique_ptr<platform::Surface> LabelBox(int w, int h, skin::Key key, bool light) {
  Canvas c(w, h);
  if (key == skin::Key::Red) {
    // Covers the whole canvas first, so the corners outside the rounded shape below are dark and
    // opaque and do not turn into the key.
    c.Fill(RoundRect(-1, -1, w + 1, h + 1, 0), Grey(8));
    c.Fill(RoundRect(0, 0, w, h, 3), Grey(10), Grey(20), 0, h);
    c.Fill(RoundRect(0, h - 1, w, h, 0), Grey(42));
  } else if (light) {
    c.Fill(RoundRect(0, 0, w, h, 4), Grey(10));
    c.Fill(RoundRect(1, 1, w - 1, h - 1, 3), Rgb{196, 214, 206}, Rgb{150, 170, 160}, 0, h);
  } else {
    c.Fill(RoundRect(0, 0, w, h, 4), Grey(10));
    c.Fill(RoundRect(1, 1, w - 1, h - 1, 3), Grey(44), Grey(26), 0, h);
  }
  return c.Flatten(key, kPanel);
}

// The padlock's vertical positions are fixed pixels and only its horizontal ones follow w, whereas
// the round lamp scales with the smaller side.
std::unique_ptr<platform::Surface> Lamp(int w, int h, Rgb colour, bool lit, bool lockShape) {
  Canvas c(w, h);
  const float cx = w / 2.0f, cy = h / 2.0f;
  if (lockShape) {  // a padlock: shackle and body
    c.Fill(
        [=](float x, float y) {
          const float d = std::fabs(std::hypot(x - cx, y - 8) - 5) - 1.4f;
          return y > 8 ? std::max(d, std::fabs(x - cx) - 6.4f) : d;
        },
        lit ? colour : Grey(90));
    // Painted after the shackle, whose full ring reaches down to y = 8 + 5 + 1.4 = 14.4; the body
    // starts at 9 and hides the lower part it overlaps.
    c.Fill(RoundRect(2, 9, w - 2, h - 1, 2), lit ? colour : Grey(80));
    c.Fill(Circle(cx, 14, 1.6f), Grey(20));
  } else {
    const float r = std::min(w, h) / 2.0f - 1;
    c.Fill(Circle(cx, cy, r), Grey(10));
    c.Fill(Circle(cx, cy, r - 1.5f), lit ? Mix(colour, Grey(255), 0.35f) : Grey(78), lit ? colour : Grey(40), cy - r,
           cy + r);
    c.Fill(Circle(cx - r * 0.3f, cy - r * 0.35f, r * 0.3f), Grey(255), lit ? 0.5f : 0.12f);
  }
  return c.Flatten(skin::Key::Magenta, kPanel);
}

// Six 16-pixel frames in pairs of equal colour: blue, green, grey. The odd frame of each pair has
// a light border, while in the even one that margin stays transparent and becomes the key.
std::unique_ptr<platform::Surface> SampleLamps() {
  Canvas c(96, 16);
  const Rgb colours[] = {Rgb{40, 120, 255}, Rgb{40, 120, 255}, kGreen, kGreen, Grey(55), Grey(55)};
  for (int f = 0; f < 6; ++f) {
    const float ox = f * 16.0f;
    if (f % 2 == 1) c.Fill(RoundRect(ox, 0, ox + 16, 16, 3), Grey(235));
    c.Fill(RoundRect(ox + 2, 2, ox + 14, 14, 2), Grey(8));
    c.Fill(RoundRect(ox + 3, 3, ox + 13, 13, 2), Mix(colours[f], Grey(255), f < 4 ? 0.3f : 0.1f), colours[f], 3, 13);
  }
  return c.Flatten(skin::Key::Magenta, kPanel);
}

std::unique_ptr<platform::Surface> FaderTrack(int w, int h) {
  Canvas c(w, h);
  const float cx = w / 2.0f;
  c.Fill(RoundRect(cx - 3, 4, cx + 3, h - 4, 3), Grey(4));
  // Nine ticks spread evenly from y = 8 to h - 8. Number 4 is the middle one and is drawn longer
  // and brighter.
  for (int i = 0; i <= 8; ++i) {
    const float y = 8 + (h - 16) * i / 8.0f;
    const float len = i == 4 ? 12 : 7;
    c.Fill(Segment(cx - 8 - len, y, cx - 8, y, 0.5f), i == 4 ? kCaption : Grey(90));
    c.Fill(Segment(cx + 8, y, cx + 8 + len, y, 0.5f), i == 4 ? kCaption : Grey(90));
  }
  return c.Flatten(skin::Key::Magenta, kPanel);
}

// With `horizontal` set the marker line runs vertically through the middle of the thumb, otherwise
// it runs across.
std::unique_ptr<platform::Surface> FaderThumb(int w, int h, bool horizontal) {
  Canvas c(w, h);
  c.Fill(RoundRect(0, 0, w, h, 3), Grey(6));
  c.Fill(RoundRect(1, 1, w - 1, h - 1, 2), Grey(150), Grey(70), 0, h);
  if (horizontal) c.Fill(RoundRect(w / 2.0f - 1, 3, w / 2.0f + 1, h - 3, 0), Grey(250));
  else c.Fill(RoundRect(3, h / 2.0f - 1, w - 3, h / 2.0f + 1, 0), Grey(250));
  return c.Flatten(skin::Key::Magenta, kPanel);
}

std::unique_ptr<platform::Surface> CrossfaderTrack() {
  Canvas c(134, 30);
  c.Fill(RoundRect(2, 12, 132, 18, 3), Grey(4));
  for (int i = 0; i <= 10; ++i) {
    // Eleven ticks, 11.6 apart, from x = 9 to 125. Tick 5 lands on 9 + 58 = 67, the exact middle
    // of the 134-pixel track.
    const float x = 9 + 116 * i / 10.0f;
    c.Fill(Segment(x, 3, x, 8, 0.5f), i == 5 ? kCaption : Grey(90));
    c.Fill(Segment(x, 22, x, 27, 0.5f), i == 5 ? kCaption : Grey(90));
  }
  return c.Flatten(skin::Key::Magenta, kPanel);
}

std::unique_ptr<platform::Surface> Bar(int w, int h, Rgb top, Rgb bottom) {
  Canvas c(w, h);
  c.Fill(RoundRect(0, 0, w, h, 0), top, bottom, 0, h);
  return c.Flatten(skin::Key::Magenta, kPanel);
}

// Always 1 by 100, whatever the skin table says; main reports an entry whose size differs. The
// same holds for the other drawing functions that take no width and height.
std::unique_ptr<platform::Surface> Strip(Rgb colour) {
  Canvas c(1, 100);
  c.Fill(RoundRect(-1, -1, 2, 101, 0), colour);
  return c.Flatten(skin::Key::None, colour);
}

void NoteIcon(Canvas& c, float ox, Rgb ink) {
  c.Fill(Circle(ox + 9, 17, 4), ink);
  c.Fill(RoundRect(ox + 11.5f, 4, ox + 13.5f, 17, 0), ink);
  c.Fill(Polygon({{ox + 11.5f, 4}, {ox + 19, 8}, {ox + 19, 11}, {ox + 11.5f, 7.5f}}), ink);
}
void FolderIcon(Canvas& c, float ox, Rgb ink) {
  // The tab is painted first and overlaps the body by two rows, so the body covers its lower
  // corners and the two join without a gap.
  c.Fill(RoundRect(ox + 2, 5, ox + 11, 9, 1.5f), Mix(ink, Grey(0), 0.25f));
  c.Fill(RoundRect(ox + 2, 7, ox + 22, 20, 2), ink, Mix(ink, Grey(0), 0.3f), 7, 20);
}
void ListIcon(Canvas& c, float ox, Rgb ink) {
  for (int i = 0; i < 4; ++i) {
    const float y = 6 + i * 4.5f;
    c.Fill(Circle(ox + 5, y, 1.5f), ink);
    c.Fill(RoundRect(ox + 9, y - 1, ox + 21, y + 1, 1), ink);
  }
}

// Frames 0 to 2 are note, folder and list in their own colours; frames 3 to 5 repeat them in white
// on the selection colour. Frame 4, for example, is 4 % 3 = 1, a selected folder.
std::unique_ptr<platform::Surface> ListIcons() {
  Canvas c(144, 24);
  for (int f = 0; f < 6; ++f) {
    const float ox = f * 24.0f;
    const bool selected = f >= 3;
    if (selected) c.Fill(RoundRect(ox, 0, ox + 24, 24, 0), kSelection);
    const Rgb ink = selected ? Grey(255) : (f == 0 ? kCyan : f == 1 ? kAmber : kGreen);
    if (f % 3 == 0) NoteIcon(c, ox, ink);
    if (f % 3 == 1) FolderIcon(c, ox, ink);
    if (f % 3 == 2) ListIcon(c, ox, ink);
  }
  // The matte is black like the key, so the icons' soft edges fade towards black.
  return c.Flatten(skin::Key::Black, Grey(0));
}

std::unique_ptr<platform::Surface> Arrow(bool up, bool lit) {
  Canvas c(40, 27);
  c.Fill(RoundRect(2, 1, 38, 26, 5), lit ? Mix(kCyan, Grey(0), 0.3f) : Grey(50),
         lit ? Mix(kCyan, Grey(0), 0.6f) : Grey(32), 1, 26);
  const Rgb ink = lit ? Grey(255) : Grey(190);
  // Both triangles list their corners clockwise on screen, as Polygon requires; keep that order
  // when moving a point.
  if (up) c.Fill(Polygon({{20, 7}, {29, 19}, {11, 19}}), ink);
  else c.Fill(Polygon({{11, 8}, {29, 8}, {20, 20}}), ink);
  return c.Flatten(skin::Key::Magenta, kPanel);
}

std::unique_ptr<platform::Surface> ModeButton(bool lit, bool playlist) {
  Canvas c(100, 115);
  ButtonBody(c, lit, kCyan, 10);
  const Rgb ink = lit ? Grey(255) : Grey(170);
  if (playlist) {
    for (int i = 0; i < 4; ++i) {
      const float y = 26 + i * 12;
      c.Fill(Circle(28, y, 3.5f), ink);
      c.Fill(RoundRect(38, y - 2.5f, 74, y + 2.5f, 2), ink);
    }
  } else {
    c.Fill(RoundRect(22, 18, 46, 28, 3), Mix(ink, Grey(0), 0.25f));
    c.Fill(RoundRect(22, 24, 78, 64, 4), ink, Mix(ink, Grey(0), 0.3f), 24, 64);
  }
  auto s = c.Flatten(skin::Key::Magenta, kPanel);
  Text(*s, playlist ? u"PLAYLIST" : u"EXPLORER", Rect{0, 76, 100, 104}, 15, lit ? Grey(255) : Grey(185));
  return s;
}

std::unique_ptr<platform::Surface> EffectButton(bool lit, bool marked) {
  Canvas c(88, 45);
  ButtonBody(c, lit, kAmber, 6);
  // The bar turns white on a lit button because the face is then amber itself.
  if (marked) c.Fill(RoundRect(8, 38, 80, 41, 1.5f), lit ? Grey(255) : kAmber);
  return c.Flatten(skin::Key::Magenta, kPanel);
}

std::unique_ptr<platform::Surface> ListBackground() {
  Canvas c(660, 400);
  c.Fill(RoundRect(0, 0, 660, 400, 8), Grey(12), Grey(18), 0, 400);
  c.Fill(RoundRect(608, 4, 656, 396, 6), Grey(22));
  return c.Flatten(skin::Key::Magenta, kPanel);
}

std::unique_ptr<platform::Surface> SelectionBar() {
  Canvas c(594, 40);
  c.Fill(RoundRect(0, 0, 594, 40, 5), kSelection);
  c.Fill(RoundRect(0, 0, 594, 2, 0), Mix(kSelection, Grey(255), 0.3f));
  c.Fill(RoundRect(0, 38, 594, 40, 0), Mix(kSelection, Grey(0), 0.4f));
  return c.Flatten(skin::Key::Magenta, kPanel);
}

std::unique_ptr<platform::Surface> Cover() {
  Canvas c(60, 60);
  c.Fill(RoundRect(0, 0, 60, 60, 0), Grey(26), Grey(14), 0, 60);
  c.Fill(Circle(30, 30, 24), Grey(8));
  for (float r = 12; r < 23; r += 3)
    c.Fill([=](float x, float y) { return std::fabs(std::hypot(x - 30, y - 30) - r) - 0.35f; }, Grey(55));
  c.Fill(Circle(30, 30, 9), Mix(kCyan, Grey(0), 0.35f));
  c.Fill(Circle(30, 30, 1.5f), Grey(0));
  return c.Flatten(skin::Key::Red, Grey(0));
}

std::unique_ptr<platform::Surface> DeckLetter(char16_t letter) {
  Canvas c(30, 30);
  const Rgb accent = letter == u'A' ? kCyan : kAmber;
  c.Fill(RoundRect(0, 0, 30, 30, 5), accent, Mix(accent, Grey(0), 0.4f), 0, 30);
  auto s = c.Flatten(skin::Key::Red, kBody);
  // The view points at the local parameter and is valid only during this call. The letter is drawn
  // after Flatten, on the finished tile.
  Text(*s, std::u16string_view(&letter, 1), Rect{0, 0, 30, 30}, 24, Grey(10));
  return s;
}

// Maps a table entry to its artwork by id. The loop buttons are looked up first, then the switch;
// an id found in neither gives null, which main counts as a failure.
std::unique_ptr<platform::Surface> Draw(const skin::SkinBitmap& b) {
  const int w = b.width, h = b.height;
  struct LoopLabel {
    int unlit, lit;
    const char16_t* text;
  };
  // Each row holds the unlit id, the lit id and the label; here the lit id is one below the unlit
  // one.
  static const LoopLabel kLoops[] = {{188, 187, u"1/32"}, {190, 189, u"1/16"}, {192, 191, u"1/8"}, {194, 193, u"1/4"},
                                     {170, 169, u"1/2"},  {172, 171, u"1"},    {174, 173, u"2"},   {176, 175, u"4"},
                                     {178, 177, u"8"},    {180, 179, u"16"},   {182, 181, u"32"}};
  for (const LoopLabel& l : kLoops)
    if (b.id == l.unlit || b.id == l.lit) {
      // Four-character labels such as 1/16 get the smaller text, while 1/8 with three characters
      // still fits at 11.
      const int textHeight = std::u16string_view(l.text).size() > 3 ? 9 : 11;
      return LabelledButton(w, h, b.id == l.lit, kCyan, l.text, textHeight, 3);
    }
  // clang-format off
  switch (b.id) {
    case 168: return DeckScreen();
    case 104: return WaveformScreen();
    case 198: return BrowserScreen();
    case 196: return Splash();
    case 149: case 150: case 224: case 156: case 155: case 197: return LabelBox(w, h, b.key, false);
    case 166: return LabelBox(w, h, b.key, true);
    case 148: return LabelBox(w, h, b.key, false);
    case 112: {
      Canvas c(w, h);
      // Lays the 32 frames out in rows of eight: frame 13 goes to column 5, row 1, at (300, 60).
      // The full sheet needs 480 by 240, and a smaller table entry would be cropped without an
      // error, because Fill only visits pixels of the canvas.
      for (int f = 0; f < 32; ++f) Knob(c, (f % 8) * 60.0f, (f / 8) * 60.0f, f);
      return c.Flatten(skin::Key::Magenta, kPanel);
    }
    // For this pair and the two arrow pairs the higher id is the lit one; the red lamp, transport,
    // mode and cue buttons have it the other way round. Check the comparison when adding a pair.
    case 125: case 126: return Lamp(w, h, kAmber, b.id == 126, true);
    case 154: case 153: return Lamp(w, h, kRed, b.id == 153, false);
    case 183: return SampleLamps();
    // Four states from two flags: 215 plain, 214 lit, 222 marked, 223 lit and marked.
    case 215: case 214: case 222: case 223: return EffectButton(b.id == 214 || b.id == 223, b.id == 222 || b.id == 223);
    case 129: case 128: return TransportButton(w, h, b.id == 128, kAmber, u"CUE", Symbol::Play);
    case 131: case 130: return TransportButton(w, h, b.id == 130, kAmber, u"CUE", Symbol::Pause);
    // The empty label makes TransportButton skip the text and centre the double symbol.
    case 133: case 132: return TransportButton(w, h, b.id == 132, kGreen, u"", Symbol::PlayPause);
    case 220: case 219: return ModeButton(b.id == 219, false);
    case 218: case 217: return ModeButton(b.id == 217, true);
    case 138: case 137: return LabelledButton(w, h, b.id == 137, kGreen, u"IN", 12, 4);
    case 140: case 139: return LabelledButton(w, h, b.id == 139, kGreen, u"OUT", 12, 4);
    case 142: case 141: return LabelledButton(w, h, b.id == 141, kAmber, u"1", 17, 5);
    case 144: case 143: return LabelledButton(w, h, b.id == 143, kAmber, u"2", 17, 5);
    case 136: case 135: return LabelledButton(w, h, b.id == 135, kAmber, u"3", 17, 5);
    case 203: return LabelledButton(w, h, true, kGreen, u"ON", 12, 4);
    case 202: return LabelledButton(w, h, false, kGreen, u"OFF", 12, 4);
    case 105: return CrossfaderTrack();
    case 107: return FaderThumb(w, h, true);
    case 111: return FaderTrack(w, h);
    case 110: return FaderThumb(w, h, false);
    case 152: return Bar(w, h, Grey(20), Grey(34));
    case 151: return Bar(w, h, Mix(kCyan, Grey(255), 0.2f), Mix(kCyan, Grey(0), 0.3f));
    case 162: return Bar(w, h, Grey(28), Grey(40));
    case 163: return Bar(w, h, Mix(kAmber, Grey(255), 0.2f), Mix(kAmber, Grey(0), 0.25f));
    case 213: return Bar(w, h, Grey(84), Grey(64));
    case 164: return DeckLetter(u'A');
    case 165: return DeckLetter(u'B');
    case 216: return Cover();
    case 159: return Strip(Grey(110));
    case 160: return Strip(Rgb{230, 50, 40});
    case 161: return Strip(Grey(255));
    case 167: return Strip(kGreen);
    case 201: return Strip(Rgb{255, 230, 40});
    case 200: return Strip(kCyan);
    case 124: return ListBackground();
    case 114: return SelectionBar();
    case 119: return Bar(w, h, Grey(48), Grey(30));
    // Inset by one pixel left and right, so those columns stay transparent and become the key.
    case 122: case 113: {
      Canvas c(w, h);
      c.Fill(RoundRect(1, 0, w - 1, h, 4), b.id == 113 ? kCyan : Grey(120), b.id == 113 ? Mix(kCyan, Grey(0), 0.4f) : Grey(80), 0, h);
      return c.Flatten(skin::Key::Magenta, kPanel);
    }
    case 123: return Bar(w, h, Grey(40), Grey(40));
    case 117: case 118: return Arrow(true, b.id == 118);
    case 115: case 116: return Arrow(false, b.id == 116);
    case 221: return ListIcons();
    default: return nullptr;
  }
  // clang-format on
}

}  // namespace

// Returns 0 when every bitmap was written, 1 when at least one failed and 2 for wrong usage. A
// failed entry does not stop the loop, so one run reports all of them and still writes the rest.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  int failures = 0;
  for (const skin::SkinBitmap& b : skin::SkinBitmaps()) {
    std::unique_ptr<platform::Surface> surface = Draw(b);
    std::string error;
    // The null test has to come first, as the size checks read the surface. A size that differs
    // from the table is refused before anything is written.
    if (!surface || surface->Width() != b.width || surface->Height() != b.height) {
      std::fprintf(stderr, "tavrel-skin: no artwork of the right size for bitmap %d (%s)\n", b.id, b.what);
      ++failures;
    } else if (!platform::WriteSurfacePng(*surface, folder + "/" + std::to_string(b.id) + ".png", &error)) {
      std::fprintf(stderr, "tavrel-skin: %s\n", error.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
