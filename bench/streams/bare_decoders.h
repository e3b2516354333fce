// The plainest uses of libmad and FAAD2: a whole file in memory, every frame
// decoded and handed as 16-bit interleaved PCM to `sink(samples, count)`.
// They are the yardsticks the stream decoders are measured against, in the
// benchmark (mp3aac_bench) and as whole processes (bare-decode).
// Returns: the PCM bytes decoded.
#pragma once

#include <mad.h>
#include <neaacdec.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bare {

// Each frame synthesized and rounded to 16 bits.
template <typename Sink>
uint64_t DecodeMp3(const std::vector<uint8_t>& file, Sink&& sink) {
  std::vector<uint8_t> buffer(file);
  buffer.resize(file.size() + MAD_BUFFER_GUARD, 0);
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  mad_stream_init(&stream);
  mad_frame_init(&frame);
  mad_synth_init(&synth);
  mad_stream_buffer(&stream, buffer.data(), buffer.size());
  int16_t out[1152 * 2];
  uint64_t total = 0;
  for (;;) {
    if (mad_frame_decode(&frame, &stream) != 0) {
      if (MAD_RECOVERABLE(stream.error)) continue;
      break;
    }
    mad_synth_frame(&synth, &frame);
    const mad_pcm& pcm = synth.pcm;
    for (unsigned i = 0; i < pcm.length; ++i) {
      for (unsigned c = 0; c < pcm.channels; ++c) {
        const mad_fixed_t s = pcm.samples[c][i] + (1 << 12);
        out[i * pcm.channels + c] = static_cast<int16_t>(std::clamp(s, -MAD_F_ONE, MAD_F_ONE - 1) >> 13);
      }
    }
    sink(out, size_t{pcm.length} * pcm.channels);
    total += uint64_t{pcm.length} * pcm.channels * 2;
  }
  mad_frame_finish(&frame);
  mad_stream_finish(&stream);
  return total;
}

template <typename Sink>
uint64_t DecodeAac(const std::vector<uint8_t>& file, Sink&& sink) {
  std::vector<uint8_t> buffer(file);
  NeAACDecHandle decoder = NeAACDecOpen();
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
  config->defObjectType = LC;
  config->outputFormat = FAAD_FMT_16BIT;
  NeAACDecSetConfiguration(decoder, config);
  unsigned long rate = 0;
  unsigned char channels = 0;
  uint64_t total = 0;
  const long skip = NeAACDecInit(decoder, buffer.data(), static_cast<unsigned long>(buffer.size()), &rate, &channels);
  static int16_t out[32768];  // far more than one frame of any channel count
  for (size_t at = skip > 0 ? static_cast<size_t>(skip) : 0; skip >= 0 && at < buffer.size();) {
    NeAACDecFrameInfo info;
    void* target = out;
    NeAACDecDecode2(decoder, &info, buffer.data() + at, static_cast<unsigned long>(buffer.size() - at), &target,
                    sizeof out);
    if (info.error != 0 || info.bytesconsumed == 0) break;
    at += info.bytesconsumed;
    sink(out, size_t{info.samples});
    total += uint64_t{info.samples} * 2;
  }
  NeAACDecClose(decoder);
  return total;
}

}  // namespace bare
