// bare-decode mp3|aac IN OUT.raw: the plainest whole-file decode with libmad or
// FAAD2, 16-bit PCM written as it comes. It is the yardstick that
// scripts/compare-peers measures `tavrel-tool decode` against, as a whole
// process: the same file read, decoded and written, with nothing else.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/streams/bare_decoders.h"

namespace {

std::vector<uint8_t> ReadFile(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "mp3") != 0 && std::strcmp(argv[1], "aac") != 0)) {
    std::fprintf(stderr, "usage: bare-decode mp3|aac IN OUT.raw\n");
    return 2;
  }
  const std::vector<uint8_t> file = ReadFile(argv[2]);
  FILE* out = std::fopen(argv[3], "wb");
  if (file.empty() || out == nullptr) {
    std::fprintf(stderr, "bare-decode: cannot read %s or write %s\n", argv[2], argv[3]);
    return 1;
  }
  const auto write = [out](const int16_t* pcm, size_t count) { std::fwrite(pcm, 2, count, out); };
  if (argv[1][0] == 'm') {
    bare::DecodeMp3(file, write);
  } else {
    bare::DecodeAac(file, write);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
