// MIDI learn: what a person's gestures on a controller make of each control
// asked for, what is refused and why, and the map that comes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/surface-sim/midi_learn.h"
#include "tools/surface-sim/midi_map.h"

namespace {

using surface_sim::MidiLearner;
using surface_sim::MidiMessage;

MidiMessage Note(int channel, int note, int velocity) {
  return {velocity ? MidiMessage::kNoteOn : MidiMessage::kNoteOff, static_cast<uint8_t>(channel - 1),
          static_cast<uint8_t>(note), static_cast<uint16_t>(velocity)};
}
MidiMessage Cc(int channel, int number, int value) {
  return {MidiMessage::kControl, static_cast<uint8_t>(channel - 1), static_cast<uint8_t>(number),
          static_cast<uint16_t>(value)};
}
MidiMessage Bend(int channel, int value) {
  return {MidiMessage::kPitchBend, static_cast<uint8_t>(channel - 1), 0, static_cast<uint16_t>(value)};
}

// A learner driven on a clock of its own: messages 10 ms apart, and the quiet
// spell that ends a gesture.
class Learn : public testing::Test {
 protected:
  // Feeds a gesture; returns what was said, the quiet spell after it included.
  std::string Gesture(const std::vector<MidiMessage>& messages) {
    std::string said;
    for (const MidiMessage& m : messages) {
      for (const std::string& line : learner_.Feed(m, nowMs_ += 10)) said += line + "\n";
    }
    // Nothing ends before the quiet spell has passed.
    if (learner_.DeadlineMs() >= 0) {
      EXPECT_TRUE(learner_.Tick(learner_.DeadlineMs() - 1).empty());
      nowMs_ = learner_.DeadlineMs();
      for (const std::string& line : learner_.Tick(nowMs_)) said += line + "\n";
    }
    return said;
  }
  void SkipTo(const std::string& prompt) {
    while (!learner_.Done() && learner_.Prompt() != prompt) learner_.Skip();
    ASSERT_FALSE(learner_.Done()) << prompt;
  }

  MidiLearner learner_;
  double nowMs_ = 1000;
};

TEST_F(Learn, TellsEachKindOfControlFromWhatArrives) {
  // clang-format off
  // In the order they are asked.
  const struct { const char* prompt; std::vector<MidiMessage> gesture; const char* learnt; } cases[] = {
      // The wheel's touch sensor speaks too while it turns: the wheel is the controller that turns.
      {"turn the left jog wheel, both ways",
       {Note(1, 0x20, 127), Cc(1, 0x30, 1), Cc(1, 0x30, 1), Cc(1, 0x30, 2), Cc(1, 0x30, 127), Cc(1, 0x30, 127),
        Note(1, 0x20, 0)},
       "learnt jog A                cc 1 0x30 twos  (a relative encoder, two's complement)\n"},
      {"touch the left jog wheel's top, then let go", {Note(1, 0x20, 127), Note(1, 0x20, 0)},
       "learnt touch A              note 1 0x20  (a note)\n"},
      {"move the left pitch fader",
       {Cc(1, 0, 10), Cc(1, 32, 5), Cc(1, 0, 11), Cc(1, 32, 90), Cc(1, 0, 12), Cc(1, 32, 0)},
       "learnt pitch A              cc 1 0x00 lsb 0x20  (a 14-bit fader: MSB and LSB)\n"},
      {"move the left channel fader", {Cc(1, 7, 10), Cc(1, 7, 11), Cc(1, 7, 13), Cc(1, 7, 12)},
       "learnt channel A            cc 1 0x07  (a fader or knob)\n"},
      {"turn the left gain knob", {Bend(1, 100), Bend(1, 900), Bend(1, 4000)},
       "learnt gain A               bend 1  (a pitch bend, 14 bits)\n"},
      {"turn the right jog wheel, both ways", {Cc(2, 0x30, 65), Cc(2, 0x30, 65), Cc(2, 0x30, 63), Cc(2, 0x30, 62)},
       "learnt jog B                cc 2 0x30 offset64  (a relative encoder, offset-64)\n"},
      {"press the right play button, then let go", {Note(2, 0, 127), Note(2, 0, 0)},
       "learnt button B play        note 2 0x00  (a note)\n"},
      {"press the right bend up button, then let go", {Cc(2, 0x40, 127), Cc(2, 0x40, 0)},
       "learnt button B bend-up     cc 2 0x40 release bend-release  (a controller: pressed above 0, let go 0)\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SkipTo(c.prompt);
    const int asked = learner_.Asked();
    EXPECT_EQ(Gesture(c.gesture), c.learnt) << c.prompt;
    EXPECT_NE(learner_.Prompt(), c.prompt) << "asked again";
    EXPECT_GT(learner_.Asked(), asked);
  }
  EXPECT_EQ(learner_.Learnt(), 8);
}

TEST_F(Learn, RefusesWhatDoesNotFitAndAsksAgain) {
  // clang-format off
  // In the order they are asked.
  const struct { const char* prompt; std::vector<MidiMessage> gesture; const char* refusal; } cases[] = {
      {"move the left pitch fader", {Note(1, 5, 127), Note(1, 5, 0)},
       "that was a button or pad, not a fader, knob or wheel; move the left pitch fader\n"},
      {"move the left pitch fader", {Cc(1, 9, 65), Cc(1, 9, 65), Cc(1, 9, 65)},
       "that sends the steps of an endless encoder, not a fader's or knob's place; move the left pitch fader\n"},
      {"move the left pitch fader", {Cc(1, 9, 40), Cc(1, 9, 41)},
       "too little came to tell what it is; move the left pitch fader further\n"},
      // A fader pulled down to 0 is pressed and let go too, but through many values.
      {"press the left play button, then let go", {Cc(1, 7, 5), Cc(1, 7, 4), Cc(1, 7, 2), Cc(1, 7, 0)},
       "that was a fader, knob or wheel, not a button; press the left play button, then let go\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SkipTo(c.prompt);
    const int asked = learner_.Asked();
    EXPECT_EQ(Gesture(c.gesture), c.refusal) << c.prompt;
    EXPECT_EQ(learner_.Prompt(), c.prompt);
    EXPECT_EQ(learner_.Asked(), asked + 1) << "not asked again";
  }
  EXPECT_EQ(learner_.Learnt(), 0);
}

TEST_F(Learn, LeavesOutWhatWasLearntAndWritesAMapThatReadsBack) {
  SkipTo("press the left play button, then let go");
  ASSERT_NE(Gesture({Note(1, 0, 127), Note(1, 0, 0)}), "");
  // The play button again, while the cue button is asked: it is not taken for cue.
  ASSERT_EQ(learner_.Prompt(), "press the left cue button, then let go");
  EXPECT_EQ(Gesture({Note(1, 0, 127), Note(1, 0, 0)}), "");
  EXPECT_EQ(Gesture({Cc(1, 0x41, 127), Cc(1, 0x41, 0)}),
            "learnt button A cue         cc 1 0x41  (a controller: pressed above 0, let go 0)\n");
  SkipTo("press the left sample play button, then let go");
  ASSERT_NE(Gesture({Note(1, 0x1a, 1), Note(1, 0x1a, 0)}), "");
  SkipTo("press the left power button, then let go");
  ASSERT_NE(Gesture({Note(3, 0, 127), Note(3, 0, 0)}), "");
  SkipTo("move the crossfader");
  ASSERT_NE(Gesture({Cc(3, 1, 0), Cc(3, 33, 0), Cc(3, 1, 64), Cc(3, 33, 0), Cc(3, 1, 127), Cc(3, 33, 127)}), "");
  learner_.Finish();
  EXPECT_TRUE(learner_.Done());
  EXPECT_EQ(learner_.Prompt(), "");

  const std::string text = learner_.MapText("/dev/snd/midiC1D0");
  surface_sim::MidiMap map;
  std::string error;
  ASSERT_TRUE(surface_sim::ParseMidiMap(text, "learnt", &map, &error)) << error << "\n" << text;
  EXPECT_EQ(map.inputs.size(), 5u) << text;
  // The lamps of buttons with one light on the buttons' messages; power has none.
  EXPECT_NE(text.find("\nlamp A play          note 1 0x00 on 127 off 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nlamp A cue           cc 1 0x41 on 127 off 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nlamp A sample-playing note 1 0x1a on 127 off 0\n"), std::string::npos) << text;
  EXPECT_EQ(map.leds.size(), 3u) << text;
  EXPECT_NE(text.find("from /dev/snd/midiC1D0"), std::string::npos);
}

}  // namespace
