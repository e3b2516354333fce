// The sample slots: their files (outside input, saved so that a failure never
// costs the old file), recording from a deck and the seamless playback loop.
#include "audio/sampler.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/audio/tone.h"

namespace {

using fixtures::kRate;
using fixtures::RecordingDevice;
using Record = RecordingDevice::Record;

struct Header {
  uint16_t tag = 1, channels = 2;
  uint32_t rate = 44100, bytesPerSecond = 44100 * 4;
  uint16_t align = 4, bits = 16, extra = 0;
  int32_t volume = 60;
};

// A sample file: the header, cut to `headerBytes`, then `audio`.
std::vector<uint8_t> SampleFile(const Header& h, const std::vector<uint8_t>& audio = {}, size_t headerBytes = 22) {
  std::vector<uint8_t> f;
  auto put = [&f](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(h.tag, 2), put(h.channels, 2), put(h.rate, 4), put(h.bytesPerSecond, 4), put(h.align, 2), put(h.bits, 2);
  put(h.extra, 2), put(static_cast<uint32_t>(h.volume), 4);
  f.resize(headerBytes);
  f.insert(f.end(), audio.begin(), audio.end());
  return f;
}

// Bytes that name their own offset, so any misplaced byte shows.
std::vector<uint8_t> Counting(size_t n, uint8_t salt = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251 + salt);
  return v;
}

class SamplerTest : public ::testing::Test {
 protected:
  std::string SlotHost(int i) const { return root.Host("NandFlash/samples/SAMPLE" + std::to_string(i) + ".sam"); }
  void WriteSlot(int i, const std::vector<uint8_t>& bytes) const {
    std::filesystem::create_directories(root.Host("NandFlash/samples"));
    std::ofstream(SlotHost(i), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ReadSlot(int i) const {
    std::ifstream in(SlotHost(i), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // A deck playing a tone as fast as the outputs take it, to record from.
  Deck& LoadDeck(AudioEngine& engine, double seconds) {
    EXPECT_EQ(engine.LoadDeckA(root.Wav("d.wav", 2, kRate,
                                        test_signal::Tone(440, kRate, 2, test_signal::FramesIn(seconds, kRate), 9000))),
              1);
    EXPECT_TRUE(engine.track(0)->WaitUntilDecoded(fixtures::kWaitMs));
    return *engine.deck(0);
  }

  // Records `audio` into `slot` as if `deck` played it, in two blocks.
  static void RecordInto(Sampler& slot, Deck& deck, const std::vector<uint8_t>& audio) {
    slot.AttachSource(&deck);
    slot.StartRecording();
    const auto half = static_cast<uint32_t>(audio.size() / 2);
    slot.Record(audio.data(), half);
    slot.Record(audio.data() + half, static_cast<uint32_t>(audio.size()) - half);
    slot.StopRecording();
  }

  fixtures::DeviceFolder root;
  fixtures::RecordingOutputs outputs;
  RecordingPoster poster;
};

TEST_F(SamplerTest, SampleFilesLoadWhatTheyHoldAndRefuseWhatCannotPlay) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool loads;
    uint32_t length;
    int32_t volume;
  } cases[] = {
      {"no file", {}, false, 0, 60},
      {"17 bytes", SampleFile({}, {}, 17), false, 0, 60},
      {"20 bytes: format and half the volume", SampleFile({.volume = 50}, {}, 20), true, 0, 50},
      {"22 bytes, no audio", SampleFile({.volume = 75}), true, 0, 75},
      {"mono 22050 Hz", SampleFile({.channels = 1, .rate = 22050, .bytesPerSecond = 44100, .align = 2}, Counting(600)),
       true, 600, 60},
      {"2 MiB of audio: the first 1 MiB", SampleFile({}, Counting(2 << 20)), true, 1 << 20, 60},
      {"a stray byte after the last frame", SampleFile({}, Counting(1503)), true, 1500, 60},
      {"volume 250 clamped", SampleFile({.volume = 250}, Counting(400)), true, 400, 100},
      {"volume -5 clamped", SampleFile({.volume = -5}, Counting(400)), true, 400, 0},
      {"0 channels", SampleFile({.channels = 0, .bytesPerSecond = 0, .align = 0}, Counting(400)), false, 0, 60},
      {"0 Hz", SampleFile({.rate = 0, .bytesPerSecond = 0}, Counting(400)), false, 0, 60},
      {"1000 channels", SampleFile({.channels = 1000, .bytesPerSecond = 44100 * 2000, .align = 2000}, Counting(4000)),
       false, 0, 60},
      {"7-bit samples", SampleFile({.bits = 7}, Counting(400)), false, 0, 60},
      {"block align not channels x 2", SampleFile({.align = 3}, Counting(400)), false, 0, 60},
      {"absurd byte rate", SampleFile({.bytesPerSecond = 0xFFFFFFF0u}, Counting(400)), false, 0, 60},
      {"not PCM", SampleFile({.tag = 2}, Counting(400)), false, 0, 60},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(root.Host("NandFlash"));
    if (!c.file.empty()) WriteSlot(3, c.file);
    Sampler slot(&poster, 3);
    EXPECT_EQ(slot.length(), c.length) << c.name;
    EXPECT_EQ(slot.volume(), c.volume) << c.name;
    EXPECT_EQ(slot.hasOutput(), c.loads) << c.name;
    EXPECT_EQ(slot.Load(), c.loads) << c.name;  // loading again gives the same
    if (c.length > 0) {
      EXPECT_EQ(std::memcmp(slot.data(), c.file.data() + 22, c.length), 0) << c.name;
    }
    EXPECT_FALSE(slot.StartPlayback() && c.length == 0) << c.name;
  }
}

TEST_F(SamplerTest, RecordingAStereoDeckStopsByItselfAtOneMebibyte) {
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  Deck& deck = LoadDeck(engine, 7);
  Sampler& slot = engine.sampler(5);
  slot.AttachSource(&deck);
  deck.SetRecorder(&slot);
  slot.StartRecording();
  EXPECT_FALSE(slot.StartPlayback());  // not while recording
  EXPECT_FALSE(slot.playing());
  ASSERT_TRUE(deck.Play());
  ASSERT_EQ(poster.WaitFor(WM_SAMPLE_NOTIFY, kSampleRecordStop), 1);
  EXPECT_FALSE(slot.recording());
  EXPECT_EQ(slot.length(), Sampler::kCapacityBytes);  // 5.9 s of the deck's 7
  EXPECT_TRUE(slot.dirty());
  // The recording is the track's raw audio from its start.
  const std::vector<int16_t> tone = test_signal::Tone(440, kRate, 2, Sampler::kCapacityBytes / 4, 9000);
  EXPECT_EQ(std::memcmp(slot.data(), tone.data(), Sampler::kCapacityBytes), 0);
  // The deck plays on to its end; no second notice.
  ASSERT_EQ(poster.WaitFor(WM_DECK_NOTIFY, kDeckTrackEnd), 1);
  EXPECT_EQ(poster.Count(WM_SAMPLE_NOTIFY, kSampleRecordStop), 1);
  EXPECT_EQ(poster.Count(WM_SAMPLE_NOTIFY, kSampleRecordStart), 1);
  for (const Posted& p : poster.posts()) {
    if (p.id == WM_SAMPLE_NOTIFY) {
      EXPECT_EQ(p.lParam, 5);  // the slot
    }
  }
  deck.SetRecorder(nullptr);
}

TEST_F(SamplerTest, ARecordingStopsWithWhatItHasWhenItsDeckGoesAway) {
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  Deck& deck = LoadDeck(engine, 7);
  Sampler& slot = engine.sampler(4);
  slot.AttachSource(&deck);
  deck.SetRecorder(&slot);
  slot.StartRecording();
  ASSERT_TRUE(deck.Play());
  while (slot.length() < 100000) std::this_thread::yield();
  LoadDeck(engine, 1);  // a new track into the recorded deck
  EXPECT_FALSE(slot.recording());
  const uint32_t kept = slot.length();
  EXPECT_GE(kept, 100000u);
  EXPECT_EQ(poster.Count(WM_SAMPLE_NOTIFY, kSampleRecordStop), 1);
  // The new deck of the same number is not recorded.
  engine.deck(0)->SetRecorder(&slot);
  ASSERT_TRUE(engine.deck(0)->Play());
  ASSERT_EQ(poster.WaitFor(WM_DECK_NOTIFY, kDeckTrackEnd), 1);
  EXPECT_EQ(slot.length(), kept);
  engine.deck(0)->SetRecorder(nullptr);
  // Power-off saves it.
  engine.StopDecks();
  engine.SaveSamplers();
  EXPECT_EQ(ReadSlot(4).size(), Sampler::kHeaderBytes + kept);
}

TEST_F(SamplerTest, PowerOffEndsARunningRecordingAndSavesIt) {
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  Sampler& slot = engine.sampler(9);
  Deck& deck = LoadDeck(engine, 1);
  slot.AttachSource(&deck);
  slot.StartRecording();
  const std::vector<uint8_t> audio = Counting(8000, 5);
  slot.Record(audio.data(), static_cast<uint32_t>(audio.size()));
  engine.SaveSamplers();  // the recording was never ended by the DJ
  EXPECT_FALSE(slot.recording());
  EXPECT_EQ(poster.Count(WM_SAMPLE_NOTIFY, kSampleRecordStop), 1);
  EXPECT_EQ(ReadSlot(9), SampleFile({}, audio));
}

TEST_F(SamplerTest, AStopOrANewSourceNeverMeetsABlockStillBeingAppended) {
  // A deck's playback thread appends block after block while this thread stops
  // the recording, empties the slot for a new source and starts again: a block
  // appended across a stop must not grow the stopped recording, nor write its
  // length back over the emptied slot.
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  Deck& deck = LoadDeck(engine, 1);
  Sampler& slot = engine.sampler(6);
  const std::vector<uint8_t> block = Counting(audio::kBlockBytes);
  std::atomic<bool> done{false};
  std::thread playback([&] {
    while (!done.load(std::memory_order_relaxed))
      slot.AppendFromDeck(deck.deckNumber(), block.data(), audio::kBlockBytes);
  });
  int grewAfterStop = 0, notEmptied = 0;
  for (int k = 0; k < 8000; ++k) {
    slot.AttachSource(&deck);
    if (slot.length() != 0) ++notEmptied;
    slot.StartRecording();
    std::atomic<int> spin{(k * 7919) % 3000};
    while (spin.fetch_sub(1, std::memory_order_relaxed) > 0) {}
    slot.StopRecording();
    const uint32_t stopped = slot.length();
    std::atomic<int> after{2000};
    while (after.fetch_sub(1, std::memory_order_relaxed) > 0) {}
    if (slot.length() != stopped) ++grewAfterStop;
  }
  done = true;
  playback.join();
  EXPECT_EQ(grewAfterStop, 0);
  EXPECT_EQ(notEmptied, 0);
}

TEST_F(SamplerTest, ASampleLoopsWithoutAGap) {
  // 1500 bytes play as 1024 + 476, then from 0 again; the output joins the
  // writes into whole buffers, so the loop is the sample repeated exactly.
  const std::vector<uint8_t> audio = Counting(1500);
  WriteSlot(0, SampleFile({}, audio));
  Sampler slot(&poster, 0);
  ASSERT_TRUE(slot.StartPlayback());
  EXPECT_FALSE(slot.StartPlayback());  // already running
  ASSERT_TRUE(outputs.main->WaitUntil([](const Record& r) { return r.pcm.size() >= 40 * 2048; }));
  slot.StopPlayback();
  EXPECT_FALSE(slot.playing());
  const std::vector<uint8_t> out = outputs.main->Snapshot().pcm;
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], audio[i % audio.size()]) << "byte " << i;
  EXPECT_EQ(poster.Count(WM_SAMPLE_NOTIFY, kSamplePlayStart), 1);
  EXPECT_EQ(poster.Count(WM_SAMPLE_NOTIFY, kSamplePlayStop), 1);
  // It plays again after a stop.
  ASSERT_TRUE(slot.StartPlayback());
  slot.StopPlayback();
}

TEST_F(SamplerTest, AVolumeOnlySaveRewritesTheFourVolumeBytes) {
  const std::vector<uint8_t> before = SampleFile({.volume = 60}, Counting(3000));
  WriteSlot(2, before);
  Sampler slot(&poster, 2);
  slot.SetVolume(33);
  EXPECT_FALSE(slot.Save());  // no new audio: not a whole file
  std::vector<uint8_t> expected = before;
  expected[18] = 33;
  EXPECT_EQ(ReadSlot(2), expected);
  EXPECT_EQ(slot.storedVolume(), 33);
}

TEST_F(SamplerTest, ARecordingIsSavedWholeAndLoadsBack) {
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  Sampler& slot = engine.sampler(7);
  const std::vector<uint8_t> audio = Counting(10000, 3);
  RecordInto(slot, LoadDeck(engine, 1), audio);
  slot.SetVolume(44);
  ASSERT_TRUE(slot.Save());
  EXPECT_FALSE(slot.dirty());
  EXPECT_EQ(ReadSlot(7), SampleFile({.volume = 44}, audio));
  EXPECT_FALSE(std::filesystem::exists(SlotHost(7) + ".tmp"));
  Sampler again(&poster, 7);
  EXPECT_EQ(again.length(), 10000u);
  EXPECT_EQ(again.volume(), 44);
}

TEST_F(SamplerTest, ASaveThatFailsPartWayLeavesTheOldFileAndTriesAgainNextTime) {
  const std::vector<uint8_t> old = SampleFile({}, Counting(3000));
  WriteSlot(1, old);
  AudioEngine engine(&poster, AudioEngine::kMixWithCue);
  Sampler& slot = engine.sampler(1);
  const std::vector<uint8_t> audio = Counting(600000, 9);
  RecordInto(slot, LoadDeck(engine, 1), audio);

  // The storage fills up after 100 kB: every write past it fails.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool savedWhileFull = slot.Save();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(savedWhileFull);
  EXPECT_EQ(ReadSlot(1), old);  // byte for byte
  EXPECT_TRUE(slot.dirty());
  EXPECT_FALSE(std::filesystem::exists(SlotHost(1) + ".tmp"));
  ASSERT_TRUE(slot.Save());  // room again: the next save writes it
  EXPECT_EQ(ReadSlot(1), SampleFile({}, audio));
}

}  // namespace
