// A controller's map and the bytes it sends are outside input to surface-sim.
// The input is a map's text, a 0 byte, then MIDI bytes: a map that reads must
// give frames the line can carry and whole LED messages, whatever comes; a
// map learnt from the same bytes must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/lamp_map.h"
#include "link/protocol.h"
#include "tools/surface-sim/midi_learn.h"
#include "tools/surface-sim/midi_map.h"
#include "tools/surface-sim/midi_translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t split = 0;
  while (split < size && data[split] != 0) ++split;
  const std::string text(reinterpret_cast<const char*>(data), split);
  const uint8_t* midi = data + (split < size ? split + 1 : size);
  const size_t count = static_cast<size_t>(data + size - midi);

  surface_sim::MidiMap map;
  std::string error;
  if (!surface_sim::ParseMidiMap(text, "fuzz", &map, &error)) map = {};
  surface_sim::MidiTranslator translator(map);
  surface_sim::MidiParser parser;
  surface_sim::MidiLearner learner;
  std::vector<surface_sim::Action> sends;
  double nowMs = 0;
  for (size_t i = 0; i < count; ++i) {
    surface_sim::MidiMessage m;
    if (!parser.Feed(midi[i], &m)) continue;
    if (m.channel > 15 || m.number > 127 || m.value > 16383) abort();
    translator.Translate(m, &sends);
    learner.Feed(m, nowMs += 10);
    // Every so often the controller falls quiet for the learner.
    if (midi[i] & 1) learner.Tick(nowMs += surface_sim::MidiLearner::kQuietMs);
  }
  for (const surface_sim::Action& a : sends) {
    if (a.bytes.size() != surface::kFrameBytes || a.bytes[0] != surface::kSurfaceFrameStart ||
        a.bytes[3] != surface::kFrameEnd || a.bytes[2] == 0x80) {
      abort();
    }
  }
  uint8_t lamps[surface::kLampBytes] = {};
  for (size_t i = 0; i < count && i < surface::kLampBytes; ++i) lamps[i] = midi[i];
  std::vector<uint8_t> leds;
  translator.Leds(lamps, true, &leds);
  if (leds.size() != 3 * map.leds.size()) abort();
  for (size_t i = 0; i < leds.size(); ++i) {
    if ((i % 3 == 0) != ((leds[i] & 0x80) != 0)) abort();  // a status byte, then two data bytes
  }
  learner.Finish();
  surface_sim::MidiMap learnt;
  if (learner.Learnt() > 0 && !surface_sim::ParseMidiMap(learner.MapText("fuzz"), "learnt", &learnt, &error)) abort();
  return 0;
}
