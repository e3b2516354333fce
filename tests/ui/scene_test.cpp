// A composed scene on the default skin — the deck screen's kinds of objects in
// their places — drawn the way the paint draws, and written as PNG files into
// the build folder for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/picture.h"
#include "tests/ui/test_surfaces.h"
#include "ui/panel.h"
#include "ui/slider.h"
#include "ui/widget.h"

namespace {

// Builds a full screen of widgets and sliders from the default skin and paints it as a running
// screen would. The constructor opens the display, loads the shared bitmaps, then gives each
// object its pictures, colour key, position and starting state. Paint asks each object whether it
// needs a redraw and draws those that do onto the primary surface, so a second call with no change
// in between draws nothing. The tests compare pixels with the bare background and save
// screenshots.
struct Scene {
  ui::DisplayState state;
  // The widgets get raw pointers to these surfaces. Members are destroyed in reverse order, so
  // declaring the surfaces first keeps them alive until the widgets are gone.
  std::unique_ptr<platform::Surface> knobSheet, titleBg, labelImage, labelText;
  ui::Widget knobs[6], title, artist, pitch, bpm, play, cue, hotCue, loops[3], lamps[6], sampleName;
  ui::Slider pitchFader, volumeFader, crossfader, progress;

  Scene() {
    // Has to come first: the bitmaps below are loaded through the display that this call puts into
    // state.
    EXPECT_EQ(ui::InitDisplay(state, nullptr, nullptr, nullptr), 0);
    platform::Display* d = state.display.get();
    knobSheet = ui::DDLoadBitmap(nullptr, d, 112);
    // The six knobs share this one sheet, so its key is set here once, not on each knob.
    ui::DDSetSourceKey(knobSheet.get(), ui::kKeyMagenta);
    titleBg = ui::DDLoadBitmap(nullptr, d, 156);
    labelImage = ui::DDLoadBitmap(nullptr, d, 166);
    labelText = ui::DDLoadBitmap(nullptr, d, 166);
    // Four knobs stand in a column at x 256, 64 pixels apart so that the 60-pixel frames do not
    // touch; the other two sit at y 140.
    const int knobX[] = {256, 256, 256, 256, 267, 330}, knobY[] = {214, 278, 342, 406, 140, 140};
    const int frames[] = {16, 31, 0, 24, 8, 20};
    for (int i = 0; i < 6; ++i) {
      knobs[i].SetSheet(knobSheet.get(), 60, 60);
      knobs[i].SetPosition(knobX[i], knobY[i]);
      knobs[i].SetFrame(frames[i]);
    }
    auto label = [&](ui::Widget& w, platform::Surface* image, platform::Surface* textBg, int x, int y,
                     const char16_t* text, int font, unsigned format, uint32_t unlit, uint32_t other, uint32_t key) {
      // A label looks the same in each state, so one surface fills all four image slots. The text
      // background is separate and is null for title and artist.
      w.SetImages(image, image, image, image, textBg);
      w.SetColorKey(key);
      w.SetPosition(x, y);
      w.fontHeight = font;
      w.textFormat = format;
      w.SetTextColors(unlit, other);
      w.SetText(text);
    };
    label(title, titleBg.get(), nullptr, 14, 10, u"Midnight Groove (Extended Mix)", 28, 0, 0xDCDCDC, 0xB4B4B4,
          ui::kKeyRed);
    label(artist, titleBg.get(), nullptr, 14, 40, u"静かな夜 — The Night Quartet", 22, 0, 0xB4B4B4, 0xB4B4B4,
          ui::kKeyRed);
    label(pitch, labelImage.get(), labelText.get(), 21, 96, u"+2.35%", 22, 1, 0, 0xB4B4B4, ui::kKeyMagenta);
    label(bpm, labelImage.get(), labelText.get(), 129, 96, u"126.0", 22, 1, 0, 0xB4B4B4, ui::kKeyMagenta);
    sampleName.LoadImages(nullptr, d, 150, 150, 150, 150);
    sampleName.SetColorKey(ui::kKeyRed);
    sampleName.SetPosition(82, 298);
    sampleName.fontHeight = 16;
    sampleName.SetTextColors(0xD5A456, 0xD5A456);
    sampleName.SetText(u"SAMPLE0");
    auto button = [&](ui::Widget& w, int unlit, int lit, int x, int y, int state) {
      // The lit picture goes into the two middle slots and the unlit one into the outer two. Play,
      // for example, has 133 unlit and 132 lit, and starts lit.
      w.LoadImages(nullptr, d, unlit, lit, lit, unlit);
      w.SetColorKey(ui::kKeyMagenta);
      w.SetPosition(x, y);
      w.SetState(state);
    };
    button(play, 133, 132, 158, 422, ui::kLit);
    button(cue, 131, 130, 10, 422, ui::kUnlit);
    button(hotCue, 142, 141, 13, 371, ui::kLit);
    button(loops[0], 188, 187, 13, 162, ui::kUnlit);
    button(loops[1], 192, 191, 70, 162, ui::kLit);
    button(loops[2], 172, 171, 13, 190, ui::kUnlit);
    for (int j = 0; j < 6; ++j) {
      lamps[j].LoadSheet(nullptr, d, 183, 16, 16);
      lamps[j].SetSheetKey(ui::kKeyMagenta);
      // Sheet 183 is 96 pixels wide, six frames of 16. The lamps stand edge to edge from x 80 to
      // 176, and lamp j shows frame j, so each frame appears once.
      lamps[j].SetPosition(16 * (j + 5), 262);
      lamps[j].SetFrame(j);
    }
    auto fader = [&](ui::Slider& s, int track, int thumb, int x, int y, int mode, int max, int value) {
      // Track and thumb are each passed twice, so a fader has the same pictures in both slots of a
      // pair.
      s.Load(nullptr, d, track, track, thumb, thumb, 0);
      s.SetColorKey(ui::kKeyMagenta);
      s.SetMode(mode);
      s.SetRange(0, max);
      s.SetValue(value);
      s.SetPosition(x, y);
    };
    fader(pitchFader, 111, 110, 200, 244, ui::kVertical, 63, 40);
    fader(volumeFader, 111, 110, 354, 234, ui::kVertical, 63, 63);
    fader(crossfader, 105, 107, 336, 430, ui::kHorizontal, 63, 20);
    // The progress bar has two different bar pictures and 0 where the faders pass a thumb. SetMode
    // is not called, so it keeps the slider's default mode.
    progress.Load(nullptr, d, 152, 151, 0, 0, 0);
    progress.SetColorKey(ui::kKeyMagenta);
    progress.SetRange(0, 100);
    progress.SetValue(40);
    progress.SetPosition(82, 328);
  }

  // One paint: the objects whose counters are set. Returns: how many were drawn.
  int Paint() {
    platform::Surface* screen = state.primary;
    int drawn = 0;
    // Asking TakeRedraw also uses up the request, so it must be called just once per object and
    // paint. Labels and buttons use Draw; lamps and knobs show one frame of a sheet and need
    // DrawSprite.
    for (ui::Widget* w :
         {&title, &artist, &pitch, &bpm, &sampleName, &play, &cue, &hotCue, &loops[0], &loops[1], &loops[2]})
      if (w->TakeRedraw()) drawn += w->Draw(screen);
    for (ui::Widget& w : lamps)
      if (w.TakeRedraw()) drawn += w.DrawSprite(screen);
    for (ui::Widget& w : knobs)
      if (w.TakeRedraw()) drawn += w.DrawSprite(screen);
    for (ui::Slider* s : {&pitchFader, &volumeFader, &crossfader, &progress})
      if (s->TakeRedraw()) drawn += s->DrawFader(screen);
    return drawn;
  }
};

TEST(Scene, DeckScreenObjectsDrawOnceAndLandOnTheBackground) {
  Scene scene;
  std::filesystem::create_directories(TAVREL_SCENE_DIR);
  std::string error;
  // Nothing has been drawn by the test yet, so this saves what InitDisplay left on the screen.
  ASSERT_TRUE(scene.state.display->WriteScreenshot(TAVREL_SCENE_DIR "/splash.png", &error)) << error;

  ASSERT_EQ(ui::DDCopyBitmapToSur(nullptr, scene.state.primary, 0, 0, 800, 480, 168, 0, 0, 0, 0), 0);
  auto background = std::make_unique<platform::Surface>(800, 480);
  // The copy must be taken before the first Paint, because the probes below use it as the
  // untouched background. Null rectangles mean the whole surface.
  background->Blit(nullptr, scene.state.primary, nullptr, platform::kBlitWait);

  EXPECT_EQ(scene.Paint(), 27);  // 11 widgets, 6 lamps, 6 knobs, 4 sliders
  EXPECT_EQ(scene.Paint(), 0);   // nothing changed since
  // Knob 0 was at frame 16 and the crossfader at 20, so both values really change and just these
  // two objects are drawn again.
  scene.knobs[0].SetFrame(17);
  scene.crossfader.SetValue(21);
  EXPECT_EQ(scene.Paint(), 2);

  ASSERT_TRUE(scene.state.display->WriteScreenshot(TAVREL_SCENE_DIR "/deck_scene.png", &error)) << error;
  // Reading the file back shows that it is a complete PNG, not merely that writing reported
  // success.
  std::optional<platform::Bitmap> shot = platform::ReadPictureFile(TAVREL_SCENE_DIR "/deck_scene.png");
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->width, 800);

  // Every object changed the background where it sits, and its transparent
  // corner (knob frame corner) left the background as it was.
  const struct {
    // Points are chosen from the positions set in Scene. Knob 0 sits at (256, 214) and is 60 wide,
    // so (286, 244) is its middle and must change, while (256, 214) is its keyed corner and must
    // not.
    int x, y;
    bool changed;
  } probes[] = {{286, 244, true}, {256, 214, false}, {198, 447, true}, {20, 25, true},
                {400, 445, true}, {220, 300, true},  {100, 332, true}, {88, 270, true}};
  for (const auto& p : probes)
    EXPECT_EQ(uitest::At(*scene.state.primary, p.x, p.y) != uitest::At(*background, p.x, p.y), p.changed)
        << p.x << "," << p.y;
}

TEST(Scene, KnobSheetAndListPanelForALook) {
  // ctest runs each test in a process of its own, in any order.
  std::filesystem::create_directories(TAVREL_SCENE_DIR);
  platform::Display display(nullptr);
  int32_t code = 0;
  platform::Surface* screen = display.CreatePrimarySurface(&code);
  ASSERT_EQ(ui::DDCopyBitmapToSur(nullptr, screen, 0, 0, 800, 480, 198, 0, 0, 0, 0), 0);

  ui::Panel list;
  ASSERT_TRUE(list.LoadBackground(nullptr, &display, 124));
  list.SetColorKey(ui::kKeyMagenta);
  list.SetPosition(120, 62);
  list.StepOpening();
  // Puts the plain background back on the canvas, so it has to run before the rows are drawn or it
  // would wipe them.
  list.ClearCanvas();
  ui::Widget bar, icon, separator;
  ASSERT_TRUE(bar.LoadImage(nullptr, &display, 114));
  bar.SetColorKey(ui::kKeyMagenta);
  ASSERT_TRUE(icon.LoadSheet(nullptr, &display, 221, 24, 24));
  // The icon sheet is keyed on black, unlike the bar and separator, which use magenta.
  icon.SetSheetKey(ui::kKeyBlack);
  ASSERT_TRUE(separator.LoadImage(nullptr, &display, 119));
  const char16_t* names[] = {u"Deep House Sessions",
                             u"Classics",
                             u"warmup.m3u",
                             u"Sunrise Anthem - Radio Edit.mp3",
                             u"一个很长的中文歌曲名字，用来测试省略号的效果.mp3",
                             u"Bassline Theory.wav"};
  // One frame number per name. Rows with icon 0 also get the text at the right edge.
  const int icons[] = {1, 1, 2, 0, 0, 0};
  platform::Font nameFont("Arial", 28), detailFont("Arial", 24);
  for (int i = 0; i < 6; ++i) {
    const int top = i * 40;
    const bool selected = i == 3;
    if (selected) {
      bar.Move(6, top);
      bar.Draw(list.canvas());
    } else {
      // Rows are 40 high, so an offset of 38 puts the line at the bottom of its row. The selected
      // row has the bar instead.
      separator.Move(6, top + 38);
      separator.Draw(list.canvas());
    }
    // The sheet holds six 24-pixel frames, the selected versions three after the plain ones. Row 3
    // has icon 0 and is selected, so it shows frame 3.
    icon.SetFrame(icons[i] + (selected ? 3 : 0));
    icon.Move(10, top + 8);
    icon.DrawSprite(list.canvas());
    // The name's box ends at 480 and the longer names are cut with an ellipsis there, which leaves
    // room for the right-aligned text ending at 592. In 0xBBGGRR order 0x00FF32 is green and
    // 0x0032FF red; selection takes precedence over the red of row 5.
    list.DrawTextOnCanvas(names[i], nameFont, 50, top, 480, top + 40,
                          platform::kTextVCentre | platform::kTextWordEllipsis,
                          selected ? 0x00FF32 : (i == 5 ? 0x0032FF : 0xFFFFFF));
    if (icons[i] == 0)
      list.DrawTextOnCanvas(u"128.0", detailFont, 50, top, 592, top + 40, platform::kTextRight | platform::kTextVCentre,
                            selected ? 0x00FF32 : 0xC8C8C8);
  }
  // The rows exist only on the canvas until now, so this must come before the screenshot.
  ASSERT_TRUE(list.Present(screen));
  std::string error;
  ASSERT_TRUE(display.WriteScreenshot(TAVREL_SCENE_DIR "/browser_scene.png", &error)) << error;

  // The knob sheet at double size, frames 0, 8, 16, 24, 31 side by side.
  auto knobs = ui::DDLoadBitmap(nullptr, &display, 112);
  ui::DDSetSourceKey(knobs.get(), ui::kKeyMagenta);
  auto strip = uitest::Solid(600, 120, 0x2A2420);
  ui::Widget knob;
  knob.SetSheet(knobs.get(), 60, 60);
  const int frames[] = {0, 8, 16, 24, 31};
  for (int i = 0; i < 5; ++i) {
    knob.SetFrame(frames[i]);
    // A fresh surface for each frame keeps the previous one from showing through the transparent
    // parts. It has the strip's colour, so those parts blend in.
    auto one = uitest::Solid(60, 60, 0x2A2420);
    ASSERT_TRUE(knob.DrawSprite(one.get()));
    // The destination is 120 wide for a 60-wide source, so the blit doubles the size. Frame 31, at
    // i = 4, fills 480 to 600, the end of the strip.
    const platform::Rect dest{i * 120, 0, i * 120 + 120, 120};
    strip->Blit(&dest, one.get(), nullptr, platform::kBlitWait);
  }
  ASSERT_TRUE(platform::WriteSurfacePng(*strip, TAVREL_SCENE_DIR "/knob_frames.png", &error)) << error;
  // Different frames draw different pictures.
  EXPECT_NE(uitest::At(*strip, 60 - 20, 60 - 30), uitest::At(*strip, 120 * 4 + 60 + 25, 60 - 30));
}

}  // namespace
