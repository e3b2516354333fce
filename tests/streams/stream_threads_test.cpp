// The hand-over of a deck's track: started and queried on the UI thread, read
// on the decoder thread while the UI thread keeps asking for the format.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "streams/byte_stream.h"
#include "streams/wav_stream.h"
#include "tests/streams/stream_files.h"

namespace {

using namespace streams_test;

TEST(StreamThreads, DecoderThreadReadsWhileUiThreadQueries) {
  const Bytes data = Ramp(1 << 20);
  const Bytes file = PcmWav(2, 44100, 16, data);
  streams::MemoryStream input(file.data(), file.size());
  streams::WavStream stream;
  stream.SetInputStream(&input);
  stream.LockedStart();
  ASSERT_TRUE(stream.IsValid());

  std::atomic<bool> done{false};
  Bytes decoded;
  std::thread decoder([&] {
    decoded = DrainStream(stream);
    done = true;
  });
  uint32_t queries = 0;
  while (!done) {
    EXPECT_EQ(stream.GetChannels(), 2);
    EXPECT_EQ(stream.GetSampleRate(), 44100u);
    EXPECT_TRUE(stream.IsValid());
    ++queries;
  }
  decoder.join();
  EXPECT_EQ(decoded, data);
  EXPECT_GT(queries, 0u);
  stream.Release();
}

}  // namespace
