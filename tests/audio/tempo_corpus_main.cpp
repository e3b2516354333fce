// tempo-corpus: writes generated tracks of known tempo as WAV files, with a
// list of their tempi (expected.tsv: file name, tempo in the octave 75 ... 180),
// for comparisons with other tempo finders and for library-sized runs.
//
//   tempo-corpus corpus DIR       the cases of the corpus test
//   tempo-corpus library N DIR    N varied tracks
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/audio/tempo_corpus.h"

namespace {

void Put(std::FILE* f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

bool WriteWav(const std::string& path, const tempo_corpus::Track& t) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const auto bytes = static_cast<uint32_t>(t.pcm.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  Put(f, 36 + bytes, 4);
  std::fwrite("WAVEfmt ", 1, 8, f);
  Put(f, 16, 4);
  Put(f, 1, 2);  // PCM
  Put(f, 2, 2);
  Put(f, static_cast<uint32_t>(t.sampleRate), 4);
  Put(f, static_cast<uint32_t>(t.sampleRate) * 4, 4);
  Put(f, 4, 2);
  Put(f, 16, 2);
  std::fwrite("data", 1, 4, f);
  Put(f, bytes, 4);
  for (int16_t s : t.pcm) Put(f, static_cast<uint16_t>(s), 2);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::pair<std::string, tempo_corpus::Case>> cases;
  std::string dir;
  if (args.size() == 2 && args[0] == "corpus") {
    dir = args[1];
    for (const auto& c : tempo_corpus::Cases()) cases.push_back({c.name, c});
  } else if (args.size() == 3 && args[0] == "library" && std::atoi(args[1].c_str()) > 0) {
    dir = args[2];
    for (int n = 0; n < std::atoi(args[1].c_str()); ++n) {
      std::string name;
      const tempo_corpus::Case c = tempo_corpus::LibraryCase(n, &name);
      cases.push_back({name, c});
    }
  } else {
    std::fprintf(stderr, "usage: tempo-corpus corpus DIR | tempo-corpus library N DIR\n");
    return 2;
  }
  std::FILE* list = std::fopen((dir + "/expected.tsv").c_str(), "w");
  if (list == nullptr) {
    std::fprintf(stderr, "tempo-corpus: cannot write in %s\n", dir.c_str());
    return 1;
  }
  for (const auto& [name, c] : cases) {
    const tempo_corpus::Track t = tempo_corpus::Render(c, 1);
    if (!WriteWav(dir + "/" + name + ".wav", t)) {
      std::fprintf(stderr, "tempo-corpus: cannot write %s.wav\n", name.c_str());
      return 1;
    }
    std::fprintf(list, "%s.wav\t%.3f\n", name.c_str(), c.expectedBpm > 0 ? c.expectedBpm : t.meanBpm);
  }
  return std::fclose(list) == 0 ? 0 : 1;
}
