// Feeds the deck's signal chain blocks of any size and format, with the
// ratio and the knobs changed between blocks, looking for reads or writes
// outside a buffer. The data drives everything: a header of settings, then
// blocks whose sizes come from the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/deck_processor.h"
#include "audio/flanger.h"
#include "audio/time_stretcher.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
};

constexpr int kBits[] = {16, 16, 16, 8, 24, 32, 0};
constexpr float kRatios[] = {1.0f, 1.05f, 0.95f, 0.26f, 5.0f, 3.6f, 0.5f, 2.0f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const int deckChannels = 1 + r.Byte() % 2;
  DeckProcessor processor(r.Byte() % 2 ? 44100 : 48000, deckChannels);
  Flanger flanger;
  const bool flangerOn = flanger.Start(44100, 1 + r.Byte() % 3);
  std::vector<uint8_t> block, effect;
  while (r.size > 0) {
    const uint8_t op = r.Byte();
    const int channels = (op & 1) ? deckChannels : 1 + (op >> 1) % 3;
    const int bits = kBits[(op >> 3) % 7];
    processor.stretcher().SetRatio(kRatios[r.Byte() % 8]);
    processor.ApplyEq(static_cast<int8_t>(r.Byte()), static_cast<int8_t>(r.Byte()), static_cast<int8_t>(r.Byte()));
    processor.SetFilterEffectOn(op & 0x40);
    processor.SetScratching((op & 0xc0) == 0xc0);
    if (flangerOn && (op & 0x80)) flanger.SetSpeed(r.Byte() / 16.0, 44100);
    // Sizes from 0 to 8 KB, odd ones included; the bytes themselves are noise from the data.
    const uint32_t bytes = std::min<uint32_t>(r.Word() % 8193, 8192);
    block.assign(bytes, 0);
    const size_t take = std::min<size_t>(bytes, r.size);
    if (take) std::memcpy(block.data(), r.data, take);
    r.data += take;
    r.size -= take;
    effect.assign(bytes, 0);
    flanger.Process(channels, block.data(), effect.data(), bytes);
    const PcmBlock out = processor.Process(channels, bits, 44100, effect.data(), bytes);
    // Touch every output byte so a bad pointer or length shows at once.
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < out.bytes; ++i) sink = sink ^ out.data[i];
    (void)sink;
  }
  return 0;
}
