// The deck's signal path after its speed work gives the same bytes as the
// plain integer code it replaced. Each reference below is that earlier code,
// kept here only as the yardstick; both are fed the same random input (noise,
// silence, full-scale squares, quiet passages) and every output byte must
// agree, with the state carried from block to block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/fixed_point.h"
#include "audio/graphic_eq.h"
#include "audio/time_stretcher.h"

namespace {

// The stretcher as it was: the offset search one candidate at a time.
class ReferenceStretcher {
 public:
  static constexpr uint32_t kBufferBytes = 32768;
  // The output hop is the sequence less its overlap (2048 - 256 = 1792), so each new sequence
  // starts exactly on the last 256 frames of the one before. Change one of the three and the
  // others must follow.
  static constexpr int32_t kSequence = 2048, kOverlap = 256, kOutputHop = 1792, kSeekWindow = 512;

  void SetRatio(float ratio) { ratio_ = ratio; }

  uint32_t Process(int channels, const uint8_t* in, uint32_t inBytes, uint8_t* out) {
    const uint32_t fb = static_cast<uint32_t>(channels) * 2;
    // Truncates toward zero: ratio 1.05 gives 1706 frames, 0.5 gives 3584. It is worked out on
    // every call, so a new ratio takes effect with the next block.
    inputHop_ = static_cast<int32_t>(static_cast<float>(kOutputHop) / ratio_);
    const uint32_t take = std::min(inBytes, kBufferBytes - inBytes_);
    if (take > 0) std::memcpy(inBuffer_ + inBytes_, in, take);
    inBytes_ += take;
    const uint32_t need = fb * static_cast<uint32_t>(std::max(inputHop_, kSequence + 2 * kSeekWindow));
    // Too little input for a whole sequence with its search margin: the block stays buffered and
    // out is untouched. Returning here also keeps the unsigned inBytes_ - need below from
    // wrapping.
    if (inBytes_ < need) return 0;
    if (first_) {
      // The first sequence has nothing to blend with, so it is copied whole. Writing resumes at
      // kOutputHop, which leaves its last 256 frames as the tail the next sequence fades from.
      std::memcpy(outBuffer_, inBuffer_, kSequence * fb);
      readPos_ = static_cast<uint32_t>(inputHop_) * fb;
      writePos_ = kOutputHop * fb;
      first_ = false;
    }
    // Stops while need bytes still lie beyond the read position, and before a full sequence would
    // overrun the output buffer. In stereo, starting from 0, that is at most four sequences: the
    // fourth ends at 21504 + 8192 = 29696, and a fifth would not fit.
    while (readPos_ < inBytes_ - need && writePos_ + kSequence * fb <= kBufferBytes) {
      int16_t* outSeq = reinterpret_cast<int16_t*>(outBuffer_ + writePos_);
      const int16_t* inSeq = reinterpret_cast<const int16_t*>(inBuffer_ + readPos_);
      offset_ = ChooseOffset(inSeq, outSeq, channels);
      haveOffset_ = true;
      const int16_t* src = inSeq + offset_ * channels;
      for (int32_t n = 0; n < kOverlap; ++n) {
        for (int ch = 0; ch < channels; ++ch) {
          const int32_t i = n * channels + ch;
          // Linear crossfade from the old tail to the new sequence: old 100, new 200 at n = 64
          // gives 50 - 25 + 100 = 125. The two divisions must stay separate, as each truncates
          // toward zero: new 1, old -1 at n = 128 gives -1, while one division of the combined
          // product would give 0.
          const int32_t v = (src[i] * n) / kOverlap - (outSeq[i] * n) / kOverlap + outSeq[i];
          outSeq[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
      }
      std::memcpy(outSeq + kOverlap * channels, src + kOverlap * channels, (kSequence - kOverlap) * fb);
      // The hop is at most need bytes and the loop condition left more than that, so readPos_
      // cannot pass inBytes_ and the trimming below cannot underflow.
      readPos_ += static_cast<uint32_t>(inputHop_) * fb;
      writePos_ += kOutputHop * fb;
    }
    const uint32_t outBytes = writePos_;
    std::memcpy(out, outBuffer_, outBytes);
    const uint32_t seekBytes = kSeekWindow * fb;
    // Keeps up to kSeekWindow frames behind the read position, because a negative shift reads
    // samples from before it.
    const uint32_t keepFrom = readPos_ > seekBytes ? readPos_ - seekBytes : 0;
    std::memmove(inBuffer_, inBuffer_ + keepFrom, inBytes_ - keepFrom);
    inBytes_ -= keepFrom;
    readPos_ -= keepFrom;
    // The blended tail has not been handed out yet. It moves to the front, where the next call's
    // first sequence fades over it at writePos_ 0.
    std::memmove(outBuffer_, outBuffer_ + writePos_, kOverlap * fb);
    writePos_ = 0;
    return outBytes;
  }

 private:
  int32_t ChooseOffset(const int16_t* input, const int16_t* output, int channels) {
    // The drift is how far the shift must grow for the next sequence to carry on exactly where the
    // last one left the input. At ratio 1.05 it is 1792 - 1706 = 86.
    const int32_t drift = kOutputHop - inputHop_;
    if (drift == 0) return 0;
    const int32_t predicted = haveOffset_ ? drift + offset_ : 0;
    const int32_t step = drift > 0 ? 1 : -1;
    // While the continuing shift stays within the window on the drift's side, no search is needed.
    // At drift 86 the shifts run 0, 86, 172, 258, 344, 430; the next would be 516, so a search
    // starts. A ratio crossing 1 can also force one: shift 400 with drift -94 predicts 306, which
    // is on the wrong side.
    if (predicted * step >= 0 && predicted * step <= kSeekWindow) return predicted;
    int32_t best = 0, bestScore = 0;
    bool scored = false;
    for (int32_t i = 0; i < kSeekWindow; ++i) {
      const int32_t k = i * step;
      const int16_t* a = input + k * channels;
      int32_t energy = 0, cross = 0;
      for (int32_t n = 0; n < kOverlap; ++n) {
        // Only the first channel is compared; the chosen shift is then applied to all channels
        // together, which keeps them aligned.
        const int32_t av = a[n * channels];
        const int32_t bv = output[n * channels];
        // Each product loses 16 bits before summing, so 256 full-scale samples add up to at most
        // 256 * 16384 = 4194304. Samples below 256 in size add nothing, so very quiet audio counts
        // as having no energy.
        energy += (av * av) >> 16;
        cross += (av * bv) >> 16;
      }
      // Skips silent candidates, which would otherwise divide by zero below. If every candidate is
      // skipped, the shift stays 0.
      if (energy == 0) continue;
      // The limit keeps cross * 256 within 32 bits: 8388607 * 256 = 2147483392.
      cross = std::clamp(cross, -8388607, 8388607);
      const int32_t score = (cross * 256) / energy;
      if (!scored) {
        bestScore = score;
        scored = true;
      } else if (score > bestScore) {
        // Only a strictly higher score replaces the choice, so on a tie the earlier one stands. A
        // search that visits candidates in another order has to keep this rule to match.
        bestScore = score;
        best = k;
      }
    }
    return best;
  }

  uint8_t inBuffer_[kBufferBytes] = {};
  uint8_t outBuffer_[kBufferBytes] = {};
  uint32_t readPos_ = 0, writePos_ = 0, inBytes_ = 0;
  bool first_ = true;
  float ratio_ = 1.0f;
  int32_t inputHop_ = kOutputHop, offset_ = 0;
  bool haveOffset_ = false;
};

// The equaliser as it was: every band's recursion and its output for every
// sample, whatever the gains, in the same chunks.
class ReferenceEq {
 public:
  static constexpr int kBands = GraphicEq::kBandCount;

  ReferenceEq() {
    for (int ch = 0; ch < 2; ++ch) {
      for (int b = 0; b < 31; ++b) gain_[b][ch] = GraphicEq::BandGainFromDb(0.0f);
      preamp_[ch] = GraphicEq::PreampFromDb(0.0f);
    }
  }
  void SetGain(float dB, uint32_t band, int channel) {
    // Any index from 31 up sets the preamp, including -1 cast to unsigned, which is how the test
    // below reaches it.
    if (band < 31u) {
      gain_[band][channel] = GraphicEq::BandGainFromDb(dB);
    } else {
      preamp_[channel] = GraphicEq::PreampFromDb(dB);
    }
  }
  void SetFilterOn(bool on) { filterOn_ = on; }
  void SetFilterBand(int band, float dB) {
    filterGain_ = GraphicEq::BandGainFromDb(dB);
    filterBand_ = band;
  }

  void Process(uint8_t* samples, uint32_t bytes, int rate, int channels) {
    // Settings are copied once per call, so all chunks of a block use the same gains.
    TakeSettings();
    if (rate != rate_) {
      table_ = GraphicEq::TableFor(rate);
      rate_ = rate;
      // The memory was built with the old rate's coefficients, so it is cleared along with the
      // table change.
      for (History& h : history_) h = History{};
    }
    // Integer division drops an incomplete last frame, whose bytes are left as they were.
    uint32_t frames = bytes / 2 / static_cast<uint32_t>(channels);
    while (frames > 0) {
      // 512 frames is also the size of the stack arrays in ProcessChunk, so the two must change
      // together.
      const uint32_t chunk = std::min<uint32_t>(frames, 512);
      if (channels == 2) {
        ProcessChunk<2>(samples, chunk);
      } else {
        ProcessChunk<1>(samples, chunk);
      }
      samples += chunk * 2 * static_cast<uint32_t>(channels);
      frames -= chunk;
    }
  }

 private:
  struct History {
    // The last two inputs are held once per channel because every band is fed the same samples;
    // outputs and residue differ by band.
    int32_t x1, x2;
    int32_t y1[kBands], y2[kBands], residue[kBands];
  };
  struct BandState {
    int64_t x1, x2, y1, y2, residue, gain;
    int64_t Step(int64_t x, int64_t alpha, int64_t beta, int64_t gamma) {
      const int64_t acc = alpha * (x - x2) - beta * y2 + gamma * y1 + residue;
      const int64_t y = static_cast<int32_t>(acc >> 14);
      // The 14 bits lost by the shift are carried into the next sample. This holds for negatives
      // too: acc -1 gives y -1 and residue 16383, and -16384 + 16383 is -1 again.
      residue = acc & 16383;
      y2 = y1;
      y1 = y;
      x2 = x1;
      x1 = x;
      // The gain touches only the returned value, not y1 or y2. A band's memory therefore runs the
      // same whatever its gain, and a band at 0 dB still has to be stepped.
      return (y * gain) >> 14;
    }
  };

  void TakeSettings() {
    for (int ch = 0; ch < 2; ++ch) active_.preamp[ch] = preamp_[ch];
    active_.noDry = filterOn_;
    for (int b = 0; b < kBands; ++b) {
      for (int ch = 0; ch < 2; ++ch) {
        // With the filter on, the band knobs are ignored: the chosen band gets the filter's gain
        // and the others 0 dB. A filterBand_ outside the range matches none. The preamp still
        // applies.
        active_.gain[b][ch] =
            !filterOn_ ? gain_[b][ch] : (b == filterBand_ ? filterGain_ : GraphicEq::BandGainFromDb(0));
      }
    }
  }

  template <int C>
  void ProcessChunk(uint8_t* samples, uint32_t frames) {
    int32_t p[512 * C];
    int64_t out[512 * C];
    const int32_t n = static_cast<int32_t>(frames) * C;
    for (int32_t s = 0; s < n; ++s) {
      p[s] = (audio::LoadSample(samples + 2 * s) * active_.preamp[s % C]) >> 14;
      // The dry signal enters at a quarter of its level, and the bands' outputs are added on top;
      // with the filter on, only the bands are heard.
      out[s] = active_.noDry ? 0 : p[s] >> 2;
    }
    for (int b = 0; b < kBands; ++b) {
      const int64_t alpha = table_[b].alpha, beta = table_[b].beta, gamma = table_[b].gamma;
      for (int ch = 0; ch < C; ++ch) {
        History& h = history_[ch];
        // Every band starts from the same h.x1 and h.x2, so these may be updated only after the
        // last band has run.
        BandState s{h.x1, h.x2, h.y1[b], h.y2[b], h.residue[b], active_.gain[b][ch]};
        for (int32_t f = 0; f < static_cast<int32_t>(frames); ++f)
          out[f * C + ch] += s.Step(p[f * C + ch], alpha, beta, gamma);
        h.y1[b] = static_cast<int32_t>(s.y1);
        h.y2[b] = static_cast<int32_t>(s.y2);
        h.residue[b] = static_cast<int32_t>(s.residue);
      }
    }
    for (int ch = 0; ch < C && frames > 0; ++ch) {
      History& h = history_[ch];
      // A one-frame chunk, such as the last of 1025 frames, has no second-last input of its own,
      // so the old x1 moves down. This must happen before x1 is overwritten.
      h.x2 = frames > 1 ? p[(frames - 2) * C + ch] : h.x1;
      h.x1 = p[(frames - 1) * C + ch];
    }
    // Clamping waits until all bands are summed in 64 bits; clamping earlier would change the
    // result when bands cancel each other.
    for (int32_t s = 0; s < n; ++s) audio::StoreSample(samples + 2 * s, audio::ClampSample(out[s]));
  }

  struct {
    int32_t gain[kBands][2] = {};
    int32_t preamp[2] = {};
    bool noDry = false;
  } active_;
  int32_t gain_[31][2] = {};
  int32_t preamp_[2] = {};
  bool filterOn_ = false;
  int32_t filterBand_ = -1, filterGain_ = 0;
  History history_[2] = {};
  // Must match the starting rate_, since Process fetches a table only when the rate differs.
  const EqBandCoefficients* table_ = GraphicEq::TableFor(44100);
  int rate_ = 44100;
};

// Random test audio in stretches of different character, so that searches
// meet silence (no energy), full scale, ordinary noise and near-silence.
std::vector<int16_t> MixedAudio(size_t samples, std::mt19937& random) {
  std::vector<int16_t> v(samples);
  for (size_t at = 0; at < samples;) {
    // Stretches run from 500 to 20499 samples, the last one cut to fit.
    const size_t n = std::min<size_t>(samples - at, 500 + random() % 20000);
    const int kind = static_cast<int>(random() % 5);
    for (size_t i = 0; i < n; ++i) {
      int32_t s = 0;
      switch (kind) {
        case 0: s = static_cast<int16_t>(random()); break;          // full-range noise
        case 1: s = 0; break;                                       // silence
        case 2: s = ((at + i) / 37) % 2 ? 32767 : -32768; break;    // full-scale square
        case 3: s = static_cast<int32_t>(random() % 7) - 3; break;  // near silence
        // Noise within ±4096 on a ramp from 0 to 7960, so the sum fits 16 bits. The addition is
        // done in size_t, where negative noise wraps, and narrowing to int32_t brings it back.
        default: s = static_cast<int16_t>(random()) / 8 + ((at + i) % 200) * 40; break;
      }
      v[at + i] = static_cast<int16_t>(s);
    }
    at += n;
  }
  return v;
}

TEST(BitExactTest, StretcherSearchChoosesTheSameShiftsAsTheCandidateByCandidateSearch) {
  std::mt19937 random(26);
  for (int channels : {2, 1}) {
    for (int run = 0; run < 6; ++run) {
      const std::vector<int16_t> input = MixedAudio(44100 * 2 * 12, random);
      TimeStretcher ours;
      auto reference = std::make_unique<ReferenceStretcher>();
      auto a = std::make_unique<uint8_t[]>(TimeStretcher::kBufferBytes);
      auto b = std::make_unique<uint8_t[]>(TimeStretcher::kBufferBytes);
      const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
      const uint32_t total = static_cast<uint32_t>(input.size() * 2);
      // Ratios either side of 1, changed every few blocks: searches both ways.
      const float ratios[] = {1.05f, 0.95f, 1.3f, 0.7f, 2.0f, 0.5f, 1.01f, 0.99f, 4.5f, 0.3f};
      // Starting at 0 sets a ratio before the first block. A drawn value k then holds the ratio
      // for k + 1 calls, so from 1 to 12.
      int searchesLeft = 0;
      uint64_t compared = 0;
      for (uint32_t at = 0, call = 0; at < total; ++call) {
        if (searchesLeft-- <= 0) {
          const float r = ratios[random() % std::size(ratios)];
          ours.SetRatio(r);
          reference->SetRatio(r);
          searchesLeft = static_cast<int>(random() % 12);
        }
        const uint32_t n = std::min<uint32_t>(total - at, 2 * channels * (1 + random() % 512));
        const uint32_t gotOurs = ours.Process(channels, 16, bytes + at, n, a.get());
        const uint32_t gotReference = reference->Process(channels, bytes + at, n, b.get());
        ASSERT_EQ(gotOurs, gotReference) << "channels " << channels << ", run " << run << ", call " << call;
        // The sizes are checked first, because bytes past the returned length may be left over
        // from earlier calls.
        ASSERT_EQ(std::memcmp(a.get(), b.get(), gotOurs), 0)
            << "channels " << channels << ", run " << run << ", call " << call;
        compared += gotOurs;
        at += n;
      }
      // Guards against an empty pass: two stretchers that returned nothing would agree on every
      // call.
      EXPECT_GT(compared, total / 4u);
    }
  }
}

// Settings change between blocks as the knobs, the trim and the filter effect
// would change them: long flat stretches, single bands raised and lowered,
// everything moved at once, the filter on and off, the rate changed. The
// flat shortcut must leave the band memory exactly as the full pass does, so
// the block after a flat stretch is the test that matters most.
TEST(BitExactTest, EqualiserGivesTheSameBytesFlatOrNotInEveryForm) {
  std::mt19937 random(2601);
  std::uniform_real_distribution<float> dB(-12.0f, 6.0f);
  for (GraphicEq::Form form : {GraphicEq::Form::Best, GraphicEq::Form::Portable}) {
    for (int channels : {2, 1}) {
      GraphicEq ours(GraphicEq::kBandCount, form);
      auto reference = std::make_unique<ReferenceEq>();
      const std::vector<int16_t> input = MixedAudio(44100 * 2 * 20, random);
      std::vector<uint8_t> a, b;
      int flatBlocks = 0, shapedBlocks = 0;
      // Follows the band knobs only; the trim and the filter can be active in a block counted as
      // flat.
      bool flat = true;
      int rate = 44100;
      const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
      const size_t total = input.size() * 2;
      for (size_t at = 0, call = 0; at < total; ++call) {
        // Applies one setting to both equalisers. Random values are drawn before the call, as
        // drawing them inside the setter would give each equaliser a different one.
        auto both = [&](auto&& set) {
          set(ours);
          set(*reference);
        };
        // Draws 6 to 11 change nothing, so at least half the blocks run on with the settings they
        // had.
        switch (random() % 12) {
          case 0:  // flat again
            for (uint32_t band = 0; band < GraphicEq::kBandCount; ++band) {
              for (int ch = 0; ch < 2; ++ch) both([&](auto& eq) { eq.SetGain(0.0f, band, ch); });
            }
            flat = true;
            break;
          case 1: {  // one band moved
            const uint32_t band = random() % GraphicEq::kBandCount;
            const float g = dB(random);
            for (int ch = 0; ch < 2; ++ch) both([&](auto& eq) { eq.SetGain(g, band, ch); });
            flat = false;
            break;
          }
          case 2: {  // every band and both channels anywhere
            for (uint32_t band = 0; band < GraphicEq::kBandCount; ++band) {
              for (int ch = 0; ch < 2; ++ch) {
                const float g = dB(random);
                both([&](auto& eq) { eq.SetGain(g, band, ch); });
              }
            }
            flat = false;
            break;
          }
          case 3: {  // the trim, from muted to its top
            const float trims[] = {-100.0f, -30.0f, 0.0f, 3.6f};
            const float t = trims[random() % 4];
            for (int ch = 0; ch < 2; ++ch) both([&](auto& eq) { eq.SetGain(t, static_cast<uint32_t>(-1), ch); });
            break;
          }
          case 4: {  // the filter effect: on with a band (or none), or off
            const bool on = random() % 2 == 0;
            // Gives -1 up to kBandCount, so both ends name a band that does not exist.
            const int band = static_cast<int>(random() % (GraphicEq::kBandCount + 2)) - 1;
            const float g = dB(random);
            both([&](auto& eq) {
              eq.SetFilterBand(band, g);
              eq.SetFilterOn(on);
            });
            break;
          }
          case 5:
            if (random() % 8 == 0) {
              const int rates[] = {44100, 48000, 22050};
              rate = rates[random() % 3];
            }
            break;
          default: break;
        }
        // Whole frames mostly, a stray byte now and then (left as it is).
        const size_t n = std::min(total - at, size_t{2} * channels * (1 + random() % 1500) + (random() % 16 == 0));
        a.assign(bytes + at, bytes + at + n);
        // Both work in place, so the copy must be taken before either runs.
        b = a;
        ours.Process(a.data(), static_cast<uint32_t>(n), rate, channels);
        reference->Process(b.data(), static_cast<uint32_t>(n), rate, channels);
        ASSERT_EQ(a, b) << "form " << static_cast<int>(form) << ", channels " << channels << ", call " << call;
        (flat ? flatBlocks : shapedBlocks)++;
        at += n;
      }
      // Both kinds of block must have come up often enough for the comparison to mean something.
      EXPECT_GT(flatBlocks, 50);
      EXPECT_GT(shapedBlocks, 50);
    }
  }
}

}  // namespace
