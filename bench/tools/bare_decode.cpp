// bare-decode mp3|aac IN OUT.raw: the plainest whole-file decode with libmad or
// FAAD2, 16-bit PCM written as it comes. It is the yardstick that
// scripts/compare-peers measures `tavrel-tool decode` against, as a whole
// process: the same file read, decoded and written, with nothing else.
#include <mad.h>
#include <neaacdec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> ReadFile(const char* path) {
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  unsigned char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

// Each frame synthesized, rounded to 16 bits and written.
void DecodeMp3(std::vector<unsigned char>& file, FILE* out) {
  file.resize(file.size() + MAD_BUFFER_GUARD, 0);
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  mad_stream_init(&stream);
  mad_frame_init(&frame);
  mad_synth_init(&synth);
  mad_stream_buffer(&stream, file.data(), file.size());
  short pcm[1152 * 2];
  for (;;) {
    if (mad_frame_decode(&frame, &stream) != 0) {
      if (MAD_RECOVERABLE(stream.error)) continue;
      break;
    }
    mad_synth_frame(&synth, &frame);
    const mad_pcm& p = synth.pcm;
    const unsigned channels = p.channels;
    for (unsigned i = 0; i < p.length; ++i) {
      for (unsigned c = 0; c < channels; ++c) {
        const mad_fixed_t s = p.samples[c][i] + (1 << 12);
        pcm[i * channels + c] = static_cast<short>(std::clamp(s, -MAD_F_ONE, MAD_F_ONE - 1) >> 13);
      }
    }
    std::fwrite(pcm, 2, p.length * channels, out);
  }
  mad_frame_finish(&frame);
  mad_stream_finish(&stream);
}

void DecodeAac(std::vector<unsigned char>& file, FILE* out) {
  NeAACDecHandle decoder = NeAACDecOpen();
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
  config->defObjectType = LC;
  config->outputFormat = FAAD_FMT_16BIT;
  NeAACDecSetConfiguration(decoder, config);
  unsigned long rate = 0;
  unsigned char channels = 0;
  const long skip = NeAACDecInit(decoder, file.data(), static_cast<unsigned long>(file.size()), &rate, &channels);
  for (size_t at = skip > 0 ? static_cast<size_t>(skip) : 0; skip >= 0 && at < file.size();) {
    NeAACDecFrameInfo info;
    void* pcm = NeAACDecDecode(decoder, &info, file.data() + at, static_cast<unsigned long>(file.size() - at));
    if (info.error != 0 || info.bytesconsumed == 0) break;
    at += info.bytesconsumed;
    if (pcm != nullptr) std::fwrite(pcm, 2, info.samples, out);
  }
  NeAACDecClose(decoder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "mp3") != 0 && std::strcmp(argv[1], "aac") != 0)) {
    std::fprintf(stderr, "usage: bare-decode mp3|aac IN OUT.raw\n");
    return 2;
  }
  std::vector<unsigned char> file = ReadFile(argv[2]);
  FILE* out = std::fopen(argv[3], "wb");
  if (file.empty() || out == nullptr) {
    std::fprintf(stderr, "bare-decode: cannot read %s or write %s\n", argv[2], argv[3]);
    return 1;
  }
  if (argv[1][0] == 'm') {
    DecodeMp3(file, out);
  } else {
    DecodeAac(file, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
