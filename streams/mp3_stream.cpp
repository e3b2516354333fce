/*
 * Turns MPEG audio into fixed-size pieces of 16-bit PCM through libmad. Preparation looks for tags
 * at both ends of the file and scans for the deciding frame with a scratch decoder, so the main
 * decoder still starts at the first audio byte. Reading is a pull chain: GetData converts what is
 * left of the synthesized frame, DecodeNextFrame produces the next one, and Refill feeds it bytes.
 * Input position, inBuffer, inFill, consumed and pcm.length describe one decoding position, so
 * code that moves it must bring them all into step, as Seek does.
 */
#include "streams/mp3_stream.h"

#include <mad.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace streams {

struct Mp3Stream::Mad {
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  mad_timer_t totalTime = mad_timer_zero;
  // Guards the finish calls: stream and frame hold indeterminate pointers until PrepareFormat has
  // run libmad's init functions.
  bool initialised = false;
};

namespace {

constexpr uint32_t kId3HeaderBytes = 10;
constexpr uint32_t kXingMagic = 0x58696E67;  // "Xing"

// Fields of a Xing header from a frame's ancillary bits; flags 0 on any shortage.
XingHeader ParseXing(mad_bitptr bits, uint32_t bitCount) {
  XingHeader xing;
  // The bit pointer is a copy, so reading here does not move the decoder's own. 64 bits cover the
  // magic and the flags word.
  if (bitCount < 64 || mad_bit_read(&bits, 32) != kXingMagic) return xing;
  const uint32_t flags = static_cast<uint32_t>(mad_bit_read(&bits, 32));
  bitCount -= 64;
  // The optional fields follow in a fixed order, and each is paid for before it is read. With 832
  // bits left, frames and table of contents fit exactly (32 + 800); a byte count as well would
  // make the whole header count as absent.
  auto take = [&](uint32_t need) {
    if (bitCount < need) return false;
    bitCount -= need;
    return true;
  };
  if (flags & XingHeader::kFrames) {
    if (!take(32)) return XingHeader{};
    xing.frames = static_cast<uint32_t>(mad_bit_read(&bits, 32));
  }
  if (flags & XingHeader::kBytes) {
    if (!take(32)) return XingHeader{};
    xing.bytes = static_cast<uint32_t>(mad_bit_read(&bits, 32));
  }
  if (flags & XingHeader::kToc) {
    if (!take(800)) return XingHeader{};
    for (uint8_t& entry : xing.toc) entry = static_cast<uint8_t>(mad_bit_read(&bits, 8));
  }
  if (flags & XingHeader::kScale) {
    if (!take(32)) return XingHeader{};
    xing.scale = static_cast<uint32_t>(mad_bit_read(&bits, 32));
  }
  xing.flags = flags;
  return xing;
}

// Inlined into the conversion loop; DitherTo16 is its public face.
inline __attribute__((always_inline)) int16_t Dither(int32_t sample, DitherState& state) {
  constexpr int64_t kMax = 0x0FFFFFFF;   // just below +1.0 with 28 fraction bits
  constexpr int64_t kMin = -0x10000000;  // -1.0
  constexpr int32_t kDropMask = 0x1FFF;  // the 13 bits below a 16-bit sample
  constexpr int64_t kHalfStep = 4096;    // rounds to nearest
  // 64-bit sums: a damaged frame can synthesize samples near the 32-bit limits.
  int64_t s = int64_t{sample} + state.error[0] - state.error[1] + state.error[2];
  state.error[2] = state.error[1];
  state.error[1] = state.error[0] / 2;
  const uint32_t next = state.random * 0x0019660Du + 0x3C6EF35Fu;
  // The difference of two successive noise values lies between -8191 and 8191 and centres on zero,
  // so it adds no offset.
  int64_t out = s + kHalfStep + int64_t(next & kDropMask) - int64_t(state.random & kDropMask);
  state.random = next;
  if (out > kMax) {
    out = kMax;
    // The shaped value is clipped too, or the overshoot would be fed back as error. A sample of
    // 0x20000000 gives s = 0x0FFFFFFF and out = 0x0FFFE000, which leaves an error of 8191 and
    // returns 32767.
    s = std::min(s, kMax);
  } else if (out < kMin) {
    out = kMin;
    s = std::max(s, kMin);
  }
  out &= ~int64_t{kDropMask};
  state.error[0] = static_cast<int32_t>(s - out);
  return static_cast<int16_t>(out >> 13);
}

}  // namespace

int16_t DitherTo16(int32_t sample, DitherState& state) { return Dither(sample, state); }

Mp3Stream::Mp3Stream() : mad(std::make_unique<Mad>()) {}

// The owner releases the input first; libmad's own allocations go with us.
Mp3Stream::~Mp3Stream() { FinishMad(); }

bool Mp3Stream::PrepareFormat() {
  sampleRate = 0;
  channels = 0;
  bitsPerSample = 16;
  hasTagBlock = false;
  xing = XingHeader{};
  const int64_t size = input != nullptr ? input->GetSize() : 0;
  fileSize = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, std::numeric_limits<uint32_t>::max()));

  uint8_t head[kId3HeaderBytes];
  audioStart = 0;
  if (input != nullptr && input->Read(head, kId3HeaderBytes) == kId3HeaderBytes && std::memcmp(head, "ID3", 3) == 0) {
    // The tag size is four 7-bit digits and leaves out its own header: 0, 0, 2, 1 means 2 * 128 +
    // 1 = 257 bytes, so audio starts at 267.
    audioStart = ((int64_t{head[6]} * 128 + head[7]) * 128 + head[8]) * 128 + head[9] + kId3HeaderBytes;
  }
  // The size test keeps the unsigned subtraction from wrapping on files shorter than the tag.
  if (input != nullptr && fileSize >= kTagBytes && input->SetPosition(fileSize - kTagBytes) >= 0 &&
      input->Read(tagBlock, kTagBytes) == kTagBytes) {
    hasTagBlock = std::memcmp(tagBlock, "TAG", 3) == 0;
  }

  FinishMad();
  mad_stream_init(&mad->stream);
  mad_frame_init(&mad->frame);
  mad_synth_init(&mad->synth);
  mad->initialised = true;

  if (input != nullptr) input->SetPosition(audioStart);
  ScanHeader();  // on failure the header stays zero: an empty track, not a refusal
  // The scan has read ahead, so the input goes back for the main decoder, which shares it.
  if (input != nullptr) input->SetPosition(audioStart);
  consumed = 0;
  mad->synth.pcm.length = 0;

  const mad_header& header = mad->frame.header;
  mad->totalTime = mad_timer_zero;
  if ((xing.flags & XingHeader::kFrames) != 0 && xing.frames > 0) {
    // One frame's duration times the frame count: 1152 samples at 44100 Hz last about 26.12 ms, so
    // 1000 frames give about 26.1 s.
    mad->totalTime = header.duration;
    mad_timer_multiply(&mad->totalTime, static_cast<long>(xing.frames));
  } else if (header.bitrate >= 8) {
    // The whole file at the frame's bit rate, tags included.
    mad_timer_set(&mad->totalTime, 0, 1, header.bitrate / 8);
    // Each byte lasts 1 / (bitrate / 8) seconds: at 128000 bit/s, 1600000 bytes make 100 s. The
    // bound of 8 above keeps that divisor from being zero.
    mad_timer_multiply(&mad->totalTime, static_cast<long>(fileSize));
  }
  durationMs = GetDurationMs();
  sampleRate = header.samplerate;
  channels = header.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
  inFill = 0;
  return true;
}

// Works on a local decoder and buffer; only xing and the chosen header reach the members. A Xing
// header in the first decoded frame settles the search at once, otherwise the second decoded frame
// does.
bool Mp3Stream::ScanHeader() {
  if (input == nullptr) return false;
  uint8_t buffer[kInBytes + MAD_BUFFER_GUARD] = {};
  mad_stream scan;
  mad_frame frame;
  mad_stream_init(&scan);
  mad_frame_init(&frame);
  uint32_t fill = 0;
  int decoded = 0;
  bool found = false;
  for (;;) {
    if (fill < kInBytes) {
      const uint32_t got = input->Read(buffer + fill, kInBytes - fill);
      if (got == 0) break;
      fill += got;
    }
    mad_stream_buffer(&scan, buffer, fill);
    for (;;) {
      if (mad_frame_decode(&frame, &scan) == 0) {
        if (++decoded == 2) {
          found = true;
          break;
        }
        xing = ParseXing(scan.anc_ptr, scan.anc_bitlen);
        if (xing.flags != 0) {
          found = true;
          break;
        }
      } else if (!MAD_RECOVERABLE(scan.error)) {
        break;
      }
    }
    if (found) break;
    if (decoded > 0) {
      found = true;  // the first frame decides when the second cannot be read
      break;
    }
    if (scan.error != MAD_ERROR_BUFLEN) break;
    // Bytes from the unfinished frame onward move to the front: with 8192 filled and next_frame at
    // offset 8000, 192 are kept and up to 8000 are read behind them.
    const uint32_t keep = scan.next_frame != nullptr ? static_cast<uint32_t>(buffer + fill - scan.next_frame) : 0;
    if (keep >= kInBytes) break;  // a full buffer without a frame: no progress possible
    std::memmove(buffer, buffer + fill - keep, keep);
    fill = keep;
  }
  if (found) mad->frame.header = frame.header;
  mad_frame_finish(&frame);
  mad_stream_finish(&scan);
  return found;
}

bool Mp3Stream::Refill() {
  if (input == nullptr) return false;
  uint32_t keep = 0;
  if (mad->stream.next_frame != nullptr) {
    // Must run before inFill changes, because the unread tail is measured from the old fill. After
    // a fresh init next_frame is null and nothing is kept.
    keep = static_cast<uint32_t>(inBuffer + inFill - mad->stream.next_frame);
    std::memmove(inBuffer, mad->stream.next_frame, keep);
  }
  const uint32_t got = kInBytes > keep ? input->Read(inBuffer + keep, kInBytes - keep) : 0;
  inFill = keep + got;
  // Re-pointed even at the end: the kept bytes moved, and a later call must
  // not measure them against the old buffer.
  mad_stream_buffer(&mad->stream, inBuffer, inFill);
  return got > 0;
}

bool Mp3Stream::DecodeNextFrame() {
  for (;;) {
    if (mad_frame_decode(&mad->frame, &mad->stream) == 0) break;
    if (MAD_RECOVERABLE(mad->stream.error)) continue;  // a damaged frame: skip it
    // Errors that are not recoverable are taken as a lack of bytes. The first call after
    // PrepareFormat arrives here as well, since the decoder has no buffer yet.
    if (!Refill()) return false;
  }
  mad_synth_frame(&mad->synth, &mad->frame);
  consumed = 0;
  return true;
}

void Mp3Stream::ConvertSamples(uint32_t count, uint8_t*& out) {
  const mad_pcm& pcm = mad->synth.pcm;
  const mad_fixed_t* left = pcm.samples[0] + consumed;
  // The track's channel count is fixed at preparation, but single frames may differ: a mono frame
  // in a stereo track feeds its one channel to both sides.
  const mad_fixed_t* right = (pcm.channels == 2 ? pcm.samples[1] : pcm.samples[0]) + consumed;
  auto put = [&out](int16_t v) {
    *out++ = static_cast<uint8_t>(v);
    *out++ = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  };
  if (channels == 1) {
    for (uint32_t i = 0; i < count; ++i) put(Dither(left[i], dither[0]));
    return;
  }
  DitherState l = dither[0], r = dither[1];  // locals stay in registers
  for (uint32_t i = 0; i < count; ++i) {
    put(Dither(left[i], l));
    put(Dither(right[i], r));
  }
  dither[0] = l;
  dither[1] = r;
}

void Mp3Stream::GetData(const uint8_t*& data, uint32_t& size) {
  data = outBuffer;
  size = 0;
  if (openCount <= 0 || input == nullptr) return;
  // Counted in samples per channel: 2048 bytes are 1024 mono or 512 stereo samples.
  uint32_t needed = channels == 1 ? kPieceBytes / 2 : kPieceBytes / 4;
  uint8_t* out = outBuffer;
  for (;;) {
    const uint32_t length = mad->synth.pcm.length;
    // A synthesized frame can span several pieces. In stereo, 1152 samples serve 512, 512 and then
    // 128, and the next frame supplies the missing 384. The comparison keeps the unsigned
    // difference from wrapping.
    const uint32_t take = std::min(needed, length > consumed ? length - consumed : 0);
    if (take > 0) {
      ConvertSamples(take, out);
      needed -= take;
      consumed += take;
      if (needed == 0) break;
    }
    if (!DecodeNextFrame()) return;  // the partial last piece is not handed out
  }
  size = static_cast<uint32_t>(out - outBuffer);
}

bool Mp3Stream::Seek(int64_t position) {
  std::lock_guard<platform::RecursiveLock> guard(lock);
  Prepare();
  if (input == nullptr || position < 0 || position > int64_t{fileSize}) return false;
  double fraction = fileSize > 0 ? static_cast<double>(position) / fileSize : 0.0;
  if ((xing.flags & XingHeader::kToc) != 0) {
    // The table gives, for each percent of the track, a file offset in 256ths, interpolated
    // between entries. At 25.5 % with entries 60 and 64 the result is 62 / 256, or byte 242187 of
    // 1000000. At the very end i is 100 and both bounds are 256.
    const double p = fraction * 100.0;
    const int i = static_cast<int>(p);
    const double a = i < 100 ? xing.toc[i] : 256.0;
    const double b = i < 99 ? xing.toc[i + 1] : 256.0;
    fraction = (a + (b - a) * (p - i)) / 256.0;
  }
  input->SetPosition(static_cast<int64_t>(fileSize * fraction));
  inFill = input->Read(inBuffer, kInBytes);
  mad_stream_buffer(&mad->stream, inBuffer, inFill);
  // Clears overlap and filter history of the old position, which would otherwise sound in the
  // first samples after the jump.
  mad_frame_mute(&mad->frame);
  mad_synth_mute(&mad->synth);
  if (position != 0) {
    int decoded = 0;
    // Warm-up uses just the bytes read above and does not refill, so it stops early when they hold
    // fewer than five decodable frames.
    while (decoded < kWarmUpFrames) {
      if (mad_frame_decode(&mad->frame, &mad->stream) == 0) {
        ++decoded;
      } else if (!MAD_RECOVERABLE(mad->stream.error)) {
        break;
      }
    }
    if (decoded == kWarmUpFrames) mad_synth_frame(&mad->synth, &mad->frame);
  }
  // Discards the warm-up output: with no samples pending, GetData decodes a new frame first.
  mad->synth.pcm.length = 0;
  consumed = 0;
  return true;
}

void Mp3Stream::ReleaseFormat() { FinishMad(); }

void Mp3Stream::FinishMad() {
  // Makes repeated calls harmless, as both ReleaseFormat and the destructor come here. totalTime
  // is left alone, so the duration can still be read after a release.
  if (!mad->initialised) return;
  mad_frame_finish(&mad->frame);
  mad_stream_finish(&mad->stream);
  mad->initialised = false;
}

const uint8_t* Mp3Stream::GetTagBlock() { return hasTagBlock ? tagBlock : nullptr; }

// Does not prepare by itself: before the first preparation the total is zero and so is the result.
uint32_t Mp3Stream::GetDurationMs() {
  const long ms = mad_timer_count(mad->totalTime, MAD_UNITS_MILLISECONDS);
  return static_cast<uint32_t>(std::clamp<long>(ms, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace streams
