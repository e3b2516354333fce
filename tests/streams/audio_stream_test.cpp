// The component layer: calling sequence, messages, ReadBytes' end rule, file
// names through the device root, and faults caught at the locked entry points.
#include "streams/audio_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/files.h"
#include "platform/host.h"
#include "streams/byte_stream.h"
#include "streams/stream_kind.h"
#include "streams/wav_stream.h"
#include "tests/streams/stream_files.h"

namespace {

using namespace streams_test;
using streams::WavStream;

// Collects the message boxes the operator would have seen.
class Messages {
 public:
  Messages() {
    // The sink captures this object's address, so a Messages must stay in place and alive for as
    // long as the sink is installed.
    platform::SetMessageBoxSink(
        [this](const std::string& text, const std::string& caption) { shown.push_back(caption + ": " + text); });
  }
  // Uninstalls the sink before shown is destroyed; otherwise a later message would be appended to
  // a dead object.
  ~Messages() { platform::SetMessageBoxSink(nullptr); }
  std::vector<std::string> shown;
};

// Counts reads, to tell whether a header was parsed again.
class CountingStream : public streams::ByteStream {
 public:
  // inner_ points into bytes_, so it must be built from the member after the move, not from the
  // parameter. This relies on bytes_ being declared before inner_, because members are initialised
  // in declaration order.
  explicit CountingStream(Bytes bytes) : bytes_(std::move(bytes)), inner_(bytes_.data(), bytes_.size()) {}
  uint32_t Read(void* buffer, uint32_t count) override {
    // Counts calls, not bytes; seeks are not counted.
    ++reads;
    return inner_.Read(buffer, count);
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  int64_t Seek(int64_t offset, streams::SeekOrigin origin) override { return inner_.Seek(offset, origin); }
  int reads = 0;

 private:
  Bytes bytes_;
  streams::MemoryStream inner_;
};

// Faults on every read, as a decoder bug on a damaged file would.
class FaultingStream : public streams::ByteStream {
 public:
  uint32_t Read(void*, uint32_t) override { throw std::runtime_error("damaged"); }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  int64_t Seek(int64_t, streams::SeekOrigin) override { return 0; }
  // Claims 1 MiB, so the input looks like a file with content although no read of it ever
  // succeeds.
  int64_t GetSize() override { return 1 << 20; }
};

// The end flag comes with the first read that returns fewer bytes than asked for. With 3000 bytes,
// the second read gives 3000 - 2048 = 952 and sets it; with 4096, both reads are full and only a
// third, empty one does.
TEST(ReadBytes, EndRule) {
  struct Read {
    uint32_t bytes;
    bool end;
  };
  const struct Case {
    const char* what;
    size_t dataBytes;
    std::vector<Read> reads;
  } cases[] = {
      // Filled exactly by the last bytes: the end shows on the next call.
      {"exact end", 4096, {{2048, false}, {2048, false}, {0, true}}},
      {"short tail", 3000, {{2048, false}, {952, true}}},
  };
  for (const Case& c : cases) {
    const Bytes file = PcmWav(2, 44100, 16, Ramp(c.dataBytes));
    streams::MemoryStream input(file.data(), file.size());
    WavStream stream;
    stream.SetInputStream(&input);
    stream.LockedStart();
    uint8_t block[2048];
    for (size_t i = 0; i < c.reads.size(); ++i) {
      // Starts as the opposite of the expected value, so ReadBytes has to write the flag in both
      // cases, not just when the end is reached.
      bool end = !c.reads[i].end;
      EXPECT_EQ(stream.ReadBytes(block, 2048, end), c.reads[i].bytes) << c.what << ", read " << i;
      EXPECT_EQ(end, c.reads[i].end) << c.what << ", read " << i;
    }
  }
}

// The first 100 bytes are read before the second start, so a rewind or a new parse would show up
// as a wrong byte in the read that follows.
TEST(Start, SecondStartShowsBusyAndChangesNothing) {
  Messages messages;
  const Bytes file = PcmWav(2, 44100, 16, Ramp(4096));
  streams::MemoryStream input(file.data(), file.size());
  WavStream stream;
  stream.SetInputStream(&input);
  stream.LockedStart();
  uint8_t block[100];
  ASSERT_EQ(stream.ReadChunk(block, sizeof block), 100u);
  stream.LockedStart();
  EXPECT_EQ(messages.shown, std::vector<std::string>{"Error: The component is Busy"});
  EXPECT_TRUE(stream.IsBusy());
  ASSERT_EQ(stream.ReadChunk(block, 4), 4u);  // the read position went on where it was
  // Offset 100 comes straight after the 100 bytes already handed out.
  EXPECT_EQ(block[0], Ramp(4096)[100]);
}

// With neither a file name nor an input, the start reports the problem through the message box and
// returns, leaving the stream neither busy nor valid.
TEST(Start, WithoutNameOrInputShowsMessage) {
  Messages messages;
  WavStream stream;
  stream.LockedStart();
  EXPECT_EQ(messages.shown, std::vector<std::string>{"Error: The file name is not assigned"});
  EXPECT_FALSE(stream.IsBusy());
  EXPECT_FALSE(stream.IsValid());
}

// An input alone is not enough: unlike the getters, which parse the header on demand, ReadChunk
// does not start the stream itself.
TEST(GetData, BeforeStartShowsMessageAndHandsOutNothing) {
  Messages messages;
  const Bytes file = PcmWav(2, 44100, 16, Ramp(64));
  streams::MemoryStream input(file.data(), file.size());
  WavStream stream;
  stream.SetInputStream(&input);
  uint8_t block[64];
  EXPECT_EQ(stream.ReadChunk(block, sizeof block), 0u);
  EXPECT_EQ(messages.shown, std::vector<std::string>{"Error: The Stream is not opened!"});
}

// A getter called before the start opens the stream and parses its header; the later start must
// reuse that result. The read counter proves it, since a second parse would have to read the input
// again.
TEST(Prepare, GetterBeforeStartParsesOnce) {
  CountingStream input(PcmWav(2, 44100, 16, Ramp(64)));
  WavStream stream;
  stream.SetInputStream(&input);
  EXPECT_EQ(stream.GetChannels(), 2);
  EXPECT_EQ(stream.OpenCount(), 1);
  const int readsAfterParse = input.reads;
  // Without this, the equality below would also hold if nothing had ever been read.
  EXPECT_GT(readsAfterParse, 0);
  stream.LockedStart();
  EXPECT_EQ(stream.GetSampleRate(), 44100u);
  EXPECT_EQ(input.reads, readsAfterParse);
  // 64 data bytes at 4 bytes per stereo 16-bit frame make 16 frames.
  EXPECT_EQ(stream.FrameCount(), 16);
  EXPECT_EQ(stream.GetLengthFrames(), 16);
  EXPECT_EQ(stream.CalcDurationMs(), 0u);  // 16 frames: under a millisecond
}

// The exception thrown by Read must not leave the locked calls: the start returns with an invalid
// stream, a read then gives 0 bytes, and a stop still works.
TEST(Faults, CaughtAtLockedEntryPoints) {
  FaultingStream input;
  WavStream stream;
  stream.SetInputStream(&input);
  stream.LockedStart();  // returns normally
  EXPECT_FALSE(stream.IsValid());
  uint8_t block[16];
  EXPECT_EQ(stream.ReadChunk(block, sizeof block), 0u);
  stream.LockedStop();
}

TEST(StreamKind, ByExtensionIgnoringCase) {
  struct Row {
    const char16_t* path;
    streams::StreamKind kind;
  };
  // Only the text after the last dot of the last path component counts, so a dot in a folder name
  // selects nothing. Both .aif and .aiff are accepted, but .iff is not.
  const Row rows[] = {{u"\\Storage Card\\song.Mp3", streams::StreamKind::Mp3},
                      {u"a.b.aiff", streams::StreamKind::Aiff},
                      {u"x.WAV", streams::StreamKind::Wav},
                      {u"x.aac", streams::StreamKind::Aac},
                      {u"song.AIF", streams::StreamKind::Aiff},
                      {u"song.iff", streams::StreamKind::None},
                      {u"song.wma", streams::StreamKind::None},
                      {u"\\music.mp3\\noextension", streams::StreamKind::None},
                      {u"\\music.mp3\\track.wav", streams::StreamKind::Wav}};
  for (const Row& row : rows) {
    EXPECT_EQ(streams::StreamKindForPath(row.path), row.kind) << WideString(row.path).ToUtf8();
  }
  EXPECT_NE(streams::CreateStream(streams::StreamKind::Mp3), nullptr);
  EXPECT_NE(streams::CreateStream(streams::StreamKind::Aac), nullptr);
  EXPECT_NE(streams::CreateStream(streams::StreamKind::Wav), nullptr);
  // None has no stream class, so a caller must check for null before using the result.
  EXPECT_EQ(streams::CreateStream(streams::StreamKind::None), nullptr);
}

// Files through the device root, as the console opens them.
class DeviceFiles : public ::testing::Test {
 protected:
  // Gives each test a fresh folder and makes it the device root, so that a device path such as
  // \mono.wav leads to a file inside that folder.
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/streams-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    auto root = platform::DeviceRoot::Open(folder_, nullptr);
    ASSERT_TRUE(root.has_value());
    platform::SetDeviceRoot(*root);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void Write(const std::string& name, const Bytes& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test opens it.
    std::ofstream(folder_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string folder_;
};

TEST_F(DeviceFiles, SetFileNameReleasesTheOldFile) {
  // The two files differ in channels and rate, so any value kept from the first header would be
  // noticed after the switch.
  Write("mono.wav", PcmWav(1, 8000, 16, Ramp(100)));
  Write("stereo.wav", PcmWav(2, 22050, 16, Ramp(100)));
  WavStream stream;
  stream.SetFileName(u"\\mono.wav");
  stream.LockedStart();
  EXPECT_EQ(stream.GetChannels(), 1);
  EXPECT_TRUE(stream.IsValid());
  stream.SetFileName(u"\\STEREO.wav");  // found ignoring case, as on the device
  // Naming a new file only releases the old one. The new file is opened by the next getter, with
  // no second LockedStart.
  EXPECT_EQ(stream.OpenCount(), 0);
  EXPECT_EQ(stream.GetChannels(), 2);
  EXPECT_EQ(stream.GetSampleRate(), 22050u);
}

// A read after the failed start must also be harmless in every format, returning 0 bytes.
TEST_F(DeviceFiles, AFileThatCannotBeOpenedIsInvalidInEveryFormat) {
  const struct {
    streams::StreamKind kind;
    const char16_t* path;
  } cases[] = {{streams::StreamKind::Wav, u"\\absent.wav"},
               {streams::StreamKind::Aiff, u"\\absent.aiff"},
               {streams::StreamKind::Mp3, u"\\absent.mp3"},
               {streams::StreamKind::Aac, u"\\absent.aac"}};
  for (const auto& c : cases) {
    auto stream = streams::CreateStream(c.kind);
    ASSERT_NE(stream, nullptr);
    stream->SetFileName(c.path);
    stream->LockedStart();
    EXPECT_FALSE(stream->IsValid()) << streams::StreamKindName(c.kind);
    bool end = false;
    uint8_t block[2048];
    EXPECT_EQ(stream->ReadBytes(block, sizeof block, end), 0u);
  }
}

TEST_F(DeviceFiles, MissingFileAndOverlongPathAreInvalid) {
  // Covers both starts below. The final check expects a single message, so the missing file has to
  // fail without one.
  Messages messages;
  WavStream missing;
  missing.SetFileName(u"\\nothing.wav");
  missing.LockedStart();
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(missing.OpenCount(), 0);  // a refused file is released again

  // One separator, 259 letters and 4 characters of extension make 264 units, which is over the
  // limit.
  const std::u16string longPath = u"\\" + std::u16string(259, u'a') + u".wav";
  Write(std::string(259, 'a') + ".wav", PcmWav(1, 8000, 16, Ramp(100)));
  WavStream tooLong;
  tooLong.SetFileName(longPath);
  // A name that is too long is dropped whole, not cut short, so the start below reports it as not
  // assigned.
  EXPECT_EQ(tooLong.FileName().size(), 0u);
  tooLong.LockedStart();
  EXPECT_FALSE(tooLong.IsValid());
  EXPECT_EQ(messages.shown, std::vector<std::string>{"Error: The file name is not assigned"});

  // The limit itself is excluded: one unit less than kMaxPathUnits is the longest name kept, and
  // it must come back unchanged. Only the stored name matters here, so the stream is never
  // started.
  const std::u16string longest(streams::AudioStream::kMaxPathUnits - 1, u'b');
  WavStream fits;
  fits.SetFileName(longest);
  EXPECT_EQ(fits.FileName(), longest);
}

}  // namespace
