/*
 * Decodes small WAV fixtures through a Track and checks what comes out: the bytes in the sample
 * buffer, seek positions, reads in both directions, peak counts and posted messages. A typical
 * test writes a WAV into a DeviceFolder, builds the track on a buffer the test owns, calls
 * StartDecoding and waits in WaitUntilDecoded before it looks at any result. Expected values
 * follow from the block of 512 stereo frames (2048 bytes, 11.61 ms), which is the unit of seeking
 * and of peaks.
 */
#include "audio/track.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "audio/audio_engine.h"
#include "audio/peak_store.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/audio/tone.h"

namespace {

using fixtures::DeviceFolder;
using fixtures::kRate;

constexpr uint32_t kBlock = audio::kBlockBytes;
constexpr uint32_t kSmallBuffer = 64 * kBlock;  // enough for the short fixtures

// One track on a buffer of its own, the way the engine builds it.
struct TrackUnderTest {
  // Members are initialised in the order they are declared, whatever this list says. The track
  // takes the addresses of the buffer, poster and view, so it must stay the last member: built
  // after them and destroyed before them. The deck index is fixed at 0; a test that needs another
  // deck builds its Track by hand.
  TrackUnderTest(const WideString& path, uint32_t bufferBytes = kSmallBuffer)
      : buffer(new uint8_t[bufferBytes]()), track(&poster, path, buffer.get(), bufferBytes, &view, 0) {}
  std::unique_ptr<uint8_t[]> buffer;
  RecordingPoster poster;
  PeakStore view;
  Track track;
};

TEST(TrackFiles, PlayableFilesAreChosenByTheirLastExtension) {
  struct Case {
    const char16_t* path;
    bool playable;
  } cases[] = {
      {u"song.Mp3", true},      {u"a.b.aiff", true},         {u"x.WAV", true},  {u"\\m\\t.aac", true},
      {u"song.AIF", true},      {u"song.wma", false},        {u"song", false},  {u"mp3", false},
      {u"song.mp3.txt", false}, {u"\\x.mp3\\readme", false}, {u"song.", false},
  };
  // Case is ignored, and the extension must belong to the last path component: a folder called
  // x.mp3 does not make "readme" playable, and "mp3" without a dot has no extension at all.
  for (const Case& c : cases) {
    EXPECT_EQ(AudioEngine::IsPlayableFile(c.path), c.playable) << WideString(c.path).ToUtf8();
  }
}

TEST(TrackDecode, AFolderNamedLikeAnMp3HoldingAWavDecodesAsWav) {
  DeviceFolder root;
  const auto samples = fixtures::Ramp(4 * 512);
  TrackUnderTest t(root.Wav("x.mp3/song.wav", 2, kRate, samples));
  ASSERT_TRUE(t.track.usable());
  t.track.StartDecoding();
  ASSERT_TRUE(t.track.WaitUntilDecoded(fixtures::kWaitMs));
  EXPECT_EQ(t.track.decodedBytes(), samples.size() * 2);
  // A 16-bit stereo source must arrive bit for bit, so the comparison has no tolerance.
  EXPECT_EQ(std::memcmp(t.buffer.get(), samples.data(), samples.size() * 2), 0);
  EXPECT_EQ(t.track.durationMs(), 4 * 512 * 1000 / kRate);  // 46 ms, the exact decoded length
  EXPECT_EQ(t.view.decodeDone(), true);
}

TEST(TrackDecode, NarrowsOtherSampleWidthsToSixteenBits) {
  DeviceFolder root;
  const auto samples = test_signal::Tone(440, fixtures::kRate, 2, test_signal::FramesIn(0.1, fixtures::kRate), 20000);
  for (int bits : {8, 24}) {
    TrackUnderTest t(root.Wav("w" + std::to_string(bits) + ".wav", 2, kRate, samples, bits));
    ASSERT_TRUE(t.track.usable()) << bits;
    EXPECT_EQ(t.track.bitsPerSample(), 16);
    // The format describes the converted samples, not the source: two channels of two bytes give
    // 4, for the 8-bit and the 24-bit file alike.
    EXPECT_EQ(t.track.GetWaveFormat().blockAlign, 4);
    t.track.StartDecoding();
    ASSERT_TRUE(t.track.WaitUntilDecoded(fixtures::kWaitMs));
    ASSERT_EQ(t.track.decodedBytes(), samples.size() * 2) << bits;
    const auto* pcm = reinterpret_cast<const int16_t*>(t.buffer.get());
    const int tolerance = bits == 8 ? 256 : 0;  // 8-bit keeps only the high byte
    // The stride is odd, so the checked indices alternate between the left and the right channel.
    for (size_t i = 0; i < samples.size(); i += 97) ASSERT_NEAR(pcm[i], samples[i], tolerance) << bits << " @" << i;
  }
}

TEST(TrackDecode, RefusesWhatItCannotPlay) {
  DeviceFolder root;
  const std::vector<int16_t> six(6 * 1000, 100);
  struct Case {
    WideString path;
  } cases[] = {
      {root.Wav("six.wav", 6, kRate, six)},  // more than two channels
      {root.Wav("slow.wav", 2, 1000, six)},  // a rate no output plays
      {u"\\missing.wav"},
      {u"\\song.ogg"},
  };
  for (const Case& c : cases) {
    TrackUnderTest t(c.path);
    EXPECT_FALSE(t.track.usable()) << c.path.ToUtf8();
    t.track.StartDecoding();  // does nothing
    EXPECT_EQ(t.track.decodedBytes(), 0u);
  }
}

TEST(TrackDecode, SeekWorksOnlyWhereDecoded) {
  DeviceFolder root;
  TrackUnderTest t(root.Wav("s.wav", 2, kRate, fixtures::Ramp(10 * 512)));
  // Even the start of the track is refused while no block is there to play.
  EXPECT_FALSE(t.track.Seek(0));  // nothing decoded before decoding starts
  t.track.StartDecoding();
  ASSERT_TRUE(t.track.WaitUntilDecoded(fixtures::kWaitMs));
  struct Case {
    int32_t ms;
    bool ok;
    uint32_t position;
  } cases[] = {
      {0, true, 0},
      {22, true, 2048} /* 22 / 11.61 -> block 1 */,
      {23, true, 2 * 2048} /* block 2 starts at 23.2 ms, shown as 23 */,
      {33, true, 2 * 2048},
      {34, true, 3 * 2048} /* block 3 starts at 34.8 ms, shown as 34: its own block */,
      {69, true, 6 * 2048} /* 69.66 shown as 69 */,
      {115, true, 9 * 2048},
      {117, false, 9 * 2048} /* block 10 is past the end */,
      {-50, true, 0} /* before the start */,
  };
  // A seek lands on the last block whose start, cut to whole milliseconds, is not after the
  // request: 33 ms stays in block 2 because block 3 is shown as 34. The cases share one track and
  // depend on their order: the refused seek to 117 ms must leave the position where the seek to
  // 115 ms put it.
  for (const Case& c : cases) {
    EXPECT_EQ(t.track.Seek(c.ms), c.ok) << c.ms;
    EXPECT_EQ(t.track.position(), c.position) << c.ms;
  }
}

TEST(TrackRead, ForwardHandsOutTheTrackAndBackwardReversesFrames) {
  DeviceFolder root;
  const auto samples = fixtures::Ramp(3 * 512 + 100);
  TrackUnderTest t(root.Wav("r.wav", 2, kRate, samples));
  t.track.StartDecoding();
  ASSERT_TRUE(t.track.WaitUntilDecoded(fixtures::kWaitMs));

  Track::Block b = t.track.Read(kBlock, true);
  ASSERT_EQ(b.bytes, kBlock);
  EXPECT_EQ(std::memcmp(b.data, samples.data(), kBlock), 0);
  EXPECT_EQ(t.track.positionMs(), 11);  // one block of 11.61 ms

  // Backward from 2048: the first block, last frame first, channels in order.
  b = t.track.Read(kBlock, false);
  // Reaching the start is not yet the end of data. This read still delivers a full block, and the
  // next one, with nothing left before it, reports the end with zero bytes.
  ASSERT_EQ(b.bytes, kBlock);
  EXPECT_FALSE(b.endOfData);
  const auto* frames = reinterpret_cast<const int16_t*>(b.data);
  // The ramp holds f on the left and -f on the right of frame f, so a reversal that swapped
  // samples instead of whole frames would show up as exchanged signs.
  for (int f = 0; f < 512; ++f) {
    ASSERT_EQ(frames[2 * f], 511 - f) << f;
    ASSERT_EQ(frames[2 * f + 1], -(511 - f)) << f;
  }
  EXPECT_EQ(t.track.position(), 0u);
  b = t.track.Read(kBlock, false);
  EXPECT_EQ(b.bytes, 0u);
  EXPECT_TRUE(b.endOfData);

  // Forward to the end: the short tail, then end of data.
  ASSERT_TRUE(t.track.Seek(35));  // block 3
  b = t.track.Read(kBlock, true);
  // The track is 100 frames longer than three blocks, and 100 frames of 4 bytes are 400.
  EXPECT_EQ(b.bytes, 400u);
  b = t.track.Read(kBlock, true);
  EXPECT_EQ(b.bytes, 0u);
  EXPECT_TRUE(b.endOfData);
}

TEST(TrackRead, EchoRepeatsAnImpulseForwardOnly) {
  DeviceFolder root;
  // Silence with one impulse. At parameter B 32 the echo's taps lie 32 x 2048
  // bytes (16384 frames) apart, and it acts once the read position has passed
  // 32 x 8192 bytes (65536 frames); mix 64 weighs the taps 32, 25, 19, 12 / 64.
  constexpr int kImpulseFrame = 70000;
  std::vector<int16_t> samples(2 * 140000, 0);
  samples[2 * kImpulseFrame] = 20000;
  // 140000 frames take 560000 bytes, about 274 blocks, so the default buffer of 64 blocks would
  // cut the track off before the impulse.
  TrackUnderTest t(root.Wav("e.wav", 2, kRate, samples), 300 * kBlock);
  t.track.StartDecoding();
  ASSERT_TRUE(t.track.WaitUntilDecoded(fixtures::kWaitMs));
  t.track.effects().SetEffectOnAt(TrackEffects::kEcho, true);
  // This sets the mix only. Parameter B is left at its starting value, on which the tap distance
  // in the cases rests.
  t.track.effects().SetParamA(TrackEffects::kEcho, 64);

  struct Case {
    int frame;
    int16_t forward;
  } cases[] = {{kImpulseFrame + 16384, 10000},
               {kImpulseFrame + 2 * 16384, 7812},
               {kImpulseFrame + 3 * 16384, 5937},
               {kImpulseFrame + 16384 + 1, 0}};
  for (const Case& c : cases) {
    const int block = c.frame / 512, offset = c.frame % 512;
    // Aiming at the middle of the block keeps the cut to whole milliseconds from landing in the
    // block before. Frame 86384 is offset 368 of block 168, so the seek asks for 168.5 blocks.
    ASSERT_TRUE(t.track.Seek(static_cast<int32_t>((block + 0.5f) * t.track.msPerBlock())));
    ASSERT_EQ(t.track.position(), static_cast<uint32_t>(block) * kBlock);
    Track::Block b = t.track.Read(kBlock, true);
    ASSERT_EQ(b.bytes, kBlock);
    // The source is silent at these frames, so the sample is the tap alone: 20000 x 25 / 64 =
    // 7812.5, cut to 7812. The last case checks that a tap is one frame wide.
    EXPECT_EQ(reinterpret_cast<const int16_t*>(b.data)[2 * offset], c.forward) << c.frame;
    b = t.track.Read(kBlock, false);  // back over the same block: no effects
    ASSERT_EQ(b.bytes, kBlock);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(b.data)[2 * (511 - offset)], 0) << c.frame;
  }
}

TEST(TrackPeaks, TwoPerBlockAndNoneForAShortTail) {
  DeviceFolder root;
  struct Case {
    size_t extraFrames;  // after 20 whole blocks
    uint32_t peaks;
  } cases[] = {{0, 40}, {32, 40} /* 128 bytes */, {33, 42} /* 132 bytes */, {400, 42}};
  for (const Case& c : cases) {
    TrackUnderTest t(root.Wav(
        "p.wav", 2, kRate,
        test_signal::Tone(500, fixtures::kRate, 2,
                          test_signal::FramesIn((20 * 512 + c.extraFrames) / double(kRate), fixtures::kRate), 5000)));
    t.track.StartDecoding();
    ASSERT_TRUE(t.track.WaitUntilDecoded(fixtures::kWaitMs));
    EXPECT_EQ(t.track.decodedPeaks(), c.peaks) << c.extraFrames;
    // The track's own count and the view's must agree, since the view is fed by the track.
    EXPECT_EQ(t.view.peakCount(), c.peaks) << c.extraFrames;
  }
}

TEST(TrackPeaks, FirstSoundIsTheEndOfTheFirstLoudBlock) {
  DeviceFolder root;
  // 30 silent blocks, then a level whose first-half mean magnitude is 874
  // (peak 1311, just above the 1310 threshold): the end of block 31.
  std::vector<int16_t> samples(30 * 1024, 0);
  // Only the left channel carries the level, because peaks are made from the first channel. Ten
  // blocks follow the silence, but the first of them already decides the result.
  for (int i = 0; i < 10 * 512; ++i) {
    samples.push_back(874);
    samples.push_back(0);
  }
  TrackUnderTest t(root.Wav("f.wav", 2, kRate, samples));
  t.track.StartDecoding();
  ASSERT_TRUE(t.track.WaitUntilDecoded(fixtures::kWaitMs));
  EXPECT_EQ(t.track.firstSoundMs(), 359);  // 62 peaks x 11.609977 / 2 = 359.9

  // One step quieter (873 -> peak 1309) is never sound.
  for (size_t i = 30 * 1024; i < samples.size(); i += 2) samples[i] = 873;
  TrackUnderTest quiet(root.Wav("q.wav", 2, kRate, samples));
  quiet.track.StartDecoding();
  ASSERT_TRUE(quiet.track.WaitUntilDecoded(fixtures::kWaitMs));
  // Zero is also the answer when no block in the whole track was loud enough.
  EXPECT_EQ(quiet.track.firstSoundMs(), 0);
}

TEST(TrackPeaks, ReadyAfterFiveHundredPeaksAndAutoStartPostsThePlayButtonOnce) {
  DeviceFolder root;
  for (int deck : {0, 1}) {
    // 3.5 s are 154350 frames, or 301 blocks and a tail, which give 604 peaks. A buffer of 64
    // blocks would stop at 128 peaks and the track would never become ready.
    auto buffer = std::make_unique<uint8_t[]>(kSmallBuffer * 8);
    RecordingPoster poster;
    PeakStore view;
    Track track(&poster,
                root.Wav("a.wav", 2, kRate,
                         test_signal::Tone(300, fixtures::kRate, 2, test_signal::FramesIn(3.5, fixtures::kRate), 3000)),
                buffer.get(), kSmallBuffer * 8, &view, deck);
    // Asked for before decoding, the start has to wait: the message goes out while the track
    // decodes, once it is ready.
    track.SetAutoStart(true);
    EXPECT_FALSE(track.ready());
    track.StartDecoding();
    ASSERT_TRUE(track.WaitUntilDecoded(fixtures::kWaitMs));
    EXPECT_TRUE(track.ready());
    const auto posts = poster.posts();
    // Decoding goes on for about a hundred peaks past the threshold, and none of them may post
    // again.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].id, 1044u);
    EXPECT_EQ(posts[0].wParam, deck == 0 ? 51 : 179);
    EXPECT_EQ(posts[0].lParam, 34);
  }
}

TEST(TrackPeaks, AutoStartAskedForAfterTheTrackIsReadyPostsAtOnceAndOnlyOnce) {
  DeviceFolder root;
  auto buffer = std::make_unique<uint8_t[]>(kSmallBuffer * 8);
  RecordingPoster poster;
  // Without a view the track must still count its peaks and become ready.
  Track track(&poster,
              root.Wav("a.wav", 2, kRate,
                       test_signal::Tone(300, fixtures::kRate, 2, test_signal::FramesIn(3.5, fixtures::kRate), 3000)),
              buffer.get(), kSmallBuffer * 8, nullptr, 1);
  track.StartDecoding();
  ASSERT_TRUE(track.WaitUntilDecoded(fixtures::kWaitMs));
  ASSERT_TRUE(track.ready());
  EXPECT_TRUE(poster.posts().empty());
  track.SetAutoStart(true);
  track.SetAutoStart(false);
  // There is no wait here, so the post has to happen inside SetAutoStart itself. Switching it off
  // again adds no second message.
  ASSERT_EQ(poster.posts().size(), 1u);
  EXPECT_EQ(poster.posts()[0].wParam, 179);
}

TEST(TrackDecode, ALongTrackIsCutAtTheBufferEnd) {
  DeviceFolder root;
  // The 100 spare bytes cannot hold another block, so they stay unused: the decoder stores whole
  // blocks, 8 of the 20.
  TrackUnderTest t(root.Wav("long.wav", 2, kRate, fixtures::Ramp(20 * 512)), 8 * kBlock + 100);
  t.track.StartDecoding();
  ASSERT_TRUE(t.track.WaitUntilDecoded(fixtures::kWaitMs));
  // Running out of buffer counts as finished, so a waiting caller is released as it is at the true
  // end of a file.
  EXPECT_TRUE(t.track.decodeDone());
  EXPECT_EQ(t.track.decodedBytes(), 8 * kBlock);
}

}  // namespace
