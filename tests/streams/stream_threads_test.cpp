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
  std::atomic<uint32_t> queries{0};
  Bytes decoded;
  std::thread decoder([&] {
    // The reading begins once the queries do, so the two overlap on any machine.
    while (queries.load() == 0) std::this_thread::yield();
    decoded = DrainStream(stream);
    done = true;
  });
  while (!done) {
    EXPECT_EQ(stream.GetChannels(), 2);
    EXPECT_EQ(stream.GetSampleRate(), 44100u);
    EXPECT_TRUE(stream.IsValid());
    queries.fetch_add(1);
  }
  decoder.join();
  EXPECT_EQ(decoded, data);
  EXPECT_GT(queries.load(), 0u);
  stream.Release();
}

}  // namespace
