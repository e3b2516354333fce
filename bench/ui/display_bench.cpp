// Drawing costs against a memcpy of a full 800x480 5-6-5 screen (768000 bytes)
// measured in the same run: the "vs_screen_memcpy" counter is the ratio.
// Targets: a full deck-screen redraw (background + 105 objects) under 5 ms; a
// typical 30 ms paint (a few knobs, a fader, two labels) well under 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "ui/slider.h"
#include "ui/widget.h"

namespace {

// Measured once, on the first call, as the mean of 300 copies; later calls return the stored
// value, so every benchmark in a run is divided by the same figure.
double ScreenMemcpyNs() {
  static const double ns = [] {
    std::vector<uint8_t> a(800 * 480 * 2, 1), b(a.size());
    constexpr int kReps = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReps; ++i) {
      std::memcpy(b.data(), a.data(), a.size());
      // Without these two calls the compiler could drop copies whose result nobody reads.
      benchmark::DoNotOptimize(b.data());
      benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kReps;
  }();
  return ns;
}

// Reports the mean time per iteration as a multiple of the screen memcpy.
void Ratio(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  // The clock is read before ScreenMemcpyNs is called, since its first call runs 300 copies that
  // must not count as drawing time.
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // For example, 2000000 ns over 100 iterations is 20000 ns each; against a 50000 ns memcpy the
  // counter shows 0.4.
  state.counters["vs_screen_memcpy"] = ns / static_cast<double>(state.iterations()) / ScreenMemcpyNs();
  state.counters["memcpy_us"] = ScreenMemcpyNs() / 1000.0;
}

// The display is declared before the surfaces, and members are destroyed in reverse order, so the
// surfaces go first. `screen` is a plain pointer that Skin does not delete.
struct Skin {
  platform::Display display{nullptr};
  platform::Surface* screen;
  std::unique_ptr<platform::Surface> background, knobs, label, labelText, lamps;
  Skin() {
    int32_t code = 0;
    screen = display.CreatePrimarySurface(&code);
    background = ui::DDLoadBitmap(nullptr, &display, 168);
    knobs = ui::DDLoadBitmap(nullptr, &display, 112);
    ui::DDSetSourceKey(knobs.get(), ui::kKeyMagenta);
    label = ui::DDLoadBitmap(nullptr, &display, 166);
    // A second copy of the label's bitmap, left without the colour key that the first one gets.
    labelText = ui::DDLoadBitmap(nullptr, &display, 166);
    ui::DDSetSourceKey(label.get(), ui::kKeyMagenta);
    lamps = ui::DDLoadBitmap(nullptr, &display, 183);
    ui::DDSetSourceKey(lamps.get(), ui::kKeyMagenta);
  }
};

// The yardstick measured by itself: the same copy on both sides of the division, so
// vs_screen_memcpy should come out near 1. A value far from that means the machine was too noisy
// for the other ratios.
void BM_ScreenMemcpy(benchmark::State& state) {
  std::vector<uint8_t> a(800 * 480 * 2, 1), b(a.size());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  Ratio(state, start);
}
BENCHMARK(BM_ScreenMemcpy);

void BM_BackgroundBlit(benchmark::State& state) {
  Skin skin;
  // Taken after the set-up, so that loading the bitmaps stays out of the ratio. The other drawing
  // benchmarks keep the same order.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) skin.screen->Blit(nullptr, skin.background.get(), nullptr, platform::kBlitWait);
  Ratio(state, start);
}
BENCHMARK(BM_BackgroundBlit);

void BM_KnobSprite(benchmark::State& state) {
  Skin skin;
  ui::Widget knob;
  knob.SetSheet(skin.knobs.get(), 60, 60);
  knob.SetPosition(256, 214);
  int frame = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Steps through frames 1 to 31, then 0, so that successive draws take different parts of the
    // sheet.
    knob.SetFrame(frame = (frame + 1) % 32);
    knob.DrawSprite(skin.screen);
  }
  Ratio(state, start);
}
BENCHMARK(BM_KnobSprite);

void BM_LabelWithText(benchmark::State& state) {
  Skin skin;
  ui::Widget label;
  label.SetImages(skin.label.get(), skin.label.get(), skin.label.get(), skin.label.get(), skin.labelText.get());
  label.SetPosition(21, 96);
  label.fontHeight = 22;
  const char16_t* texts[] = {u"+1.25%", u"-0.40%"};
  int i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The index flips between 1 and 0, so the text differs from the previous one on every pass and
    // the cost of changing it is always included.
    label.SetText(texts[i ^= 1]);
    label.Draw(skin.screen);
  }
  Ratio(state, start);
}
BENCHMARK(BM_LabelWithText);

void BM_Fader(benchmark::State& state) {
  Skin skin;
  ui::Slider fader;
  fader.Load(nullptr, &skin.display, 111, 111, 110, 110, 0);
  fader.SetColorKey(ui::kKeyMagenta);
  fader.SetMode(ui::kVertical);
  fader.SetRange(0, 63);
  fader.SetPosition(200, 244);
  int v = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The value runs from 1 to 63 and wraps to 0, staying inside the range set above while the
    // fader moves on every pass.
    fader.SetValue(v = (v + 1) % 64);
    fader.DrawFader(skin.screen);
  }
  Ratio(state, start);
}
BENCHMARK(BM_Fader);

// The deck screen's mix: background, 14 knobs, 24 sample lamps, 22 loop
// buttons, 21 other buttons and lamps, 7 sliders and 17 labels = 105 objects.
struct DeckScreen : Skin {
  ui::Widget knobWidgets[14], lampWidgets[24], loops[22], buttons[21], labels[17];
  ui::Slider sliders[7];
  // Skin is the base class, so its sheets are loaded before this body hands them to the widgets,
  // and they are released only after the widgets are gone.
  DeckScreen() {
    for (int i = 0; i < 14; ++i) {
      knobWidgets[i].SetSheet(knobs.get(), 60, 60);
      knobWidgets[i].SetPosition(10 + 50 * i, 200);
    }
    for (int i = 0; i < 24; ++i) {
      lampWidgets[i].SetSheet(lamps.get(), 16, 16);
      // Two rows of 12: lamp 13 is second in the lower row, at x = 80 + 16 = 96 and y = 262 + 16 =
      // 278.
      lampWidgets[i].SetPosition(80 + 16 * (i % 12), 262 + 16 * (i / 12));
    }
    for (int i = 0; i < 22; ++i) {
      loops[i].LoadImages(nullptr, &display, 188, 187, 187, 188);
      // Loops, buttons and sliders load images by number and need the key set on each object.
      // Knobs, lamps and labels share Skin's surfaces, which already have theirs.
      loops[i].SetColorKey(ui::kKeyMagenta);
      // Two rows of 11: loop 12 lands at x = 13 + 30 = 43 and y = 162 + 28 = 190.
      loops[i].SetPosition(13 + 30 * (i % 11), 162 + 28 * (i / 11));
    }
    for (int i = 0; i < 21; ++i) {
      buttons[i].LoadImages(nullptr, &display, 133, 132, 132, 133);
      buttons[i].SetColorKey(ui::kKeyMagenta);
      buttons[i].SetPosition(10 + 36 * i, 422);
    }
    for (int i = 0; i < 17; ++i) {
      labels[i].SetImages(label.get(), label.get(), label.get(), label.get(), labelText.get());
      labels[i].fontHeight = 22;
      labels[i].SetText(u"126.0");
      labels[i].SetPosition(10 + 45 * i, 96);
    }
    for (int i = 0; i < 7; ++i) {
      sliders[i].Load(nullptr, &display, 111, 111, 110, 110, 0);
      sliders[i].SetColorKey(ui::kKeyMagenta);
      sliders[i].SetMode(ui::kVertical);
      sliders[i].SetRange(0, 63);
      sliders[i].SetPosition(200 + 48 * i, 244);
    }
  }
};

void BM_FullDeckScreenRedraw(benchmark::State& state) {
  DeckScreen deck;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The background must come first because it covers the screen. No redraw flag is asked here,
    // so all 105 objects are painted on every pass.
    deck.screen->Blit(nullptr, deck.background.get(), nullptr, platform::kBlitWait);
    for (auto& w : deck.knobWidgets) w.DrawSprite(deck.screen);
    for (auto& w : deck.lampWidgets) w.DrawSprite(deck.screen);
    for (auto& w : deck.loops) w.Draw(deck.screen);
    for (auto& w : deck.buttons) w.Draw(deck.screen);
    for (auto& w : deck.labels) w.Draw(deck.screen);
    for (auto& s : deck.sliders) s.DrawFader(deck.screen);
  }
  Ratio(state, start);
}
BENCHMARK(BM_FullDeckScreenRedraw)->Unit(benchmark::kMillisecond);

// A typical paint while mixing: three knobs turn, one fader moves, the two
// labels of a deck change; the other objects are tested and skipped.
void BM_TypicalPaint(benchmark::State& state) {
  DeckScreen deck;
  int step = 0;
  // Nothing is drawn before the clock starts, so any redraw still pending from the set-up is paid
  // for in the first pass.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ++step;
    // Neighbouring knobs are one frame apart, and each gets a new frame on every pass: step 1 sets
    // 1, 2 and 3, step 2 sets 2, 3 and 4.
    for (int i = 0; i < 3; ++i) deck.knobWidgets[i].SetFrame((step + i) % 32);
    deck.sliders[0].SetValue(step % 64);
    // Odd and even steps use different texts, so both labels really change each time.
    deck.labels[0].SetText(step % 2 ? u"+0.05%" : u"+0.10%");
    deck.labels[1].SetText(step % 2 ? u"126.1" : u"126.2");
    // All 105 objects are asked on every pass, so the cost of asking is part of the result. The
    // background is not blitted again.
    for (auto& w : deck.knobWidgets)
      if (w.TakeRedraw()) w.DrawSprite(deck.screen);
    for (auto& w : deck.lampWidgets)
      if (w.TakeRedraw()) w.DrawSprite(deck.screen);
    for (auto& w : deck.loops)
      if (w.TakeRedraw()) w.Draw(deck.screen);
    for (auto& w : deck.buttons)
      if (w.TakeRedraw()) w.Draw(deck.screen);
    for (auto& w : deck.labels)
      if (w.TakeRedraw()) w.Draw(deck.screen);
    for (auto& s : deck.sliders)
      if (s.TakeRedraw()) s.DrawFader(deck.screen);
  }
  Ratio(state, start);
}
BENCHMARK(BM_TypicalPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
