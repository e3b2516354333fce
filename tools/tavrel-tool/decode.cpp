// tavrel-tool decode FILE -o OUT.raw [--json]: the PCM exactly as the stream
// hands it to a deck's track (ReadBytes of 2048 bytes until the end), unchanged.
#include <cstdio>
#include <memory>
#include <vector>

#include "tools/tavrel-tool/stream_open.h"
#include "tools/tavrel-tool/subcommands.h"

int RunDecode(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  const bool json = TakeFlag(args, "--json");
  std::string outPath;
  if (!TakeOption(args, "-o", &outPath) || outPath.empty() || args.size() != 1 || args[0].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: tavrel-tool decode FILE -o OUT.raw [--json]\n");
    return kToolUsage;
  }
  OpenedStream opened = OpenLikeTrack(args[0]);
  uint64_t written = 0;
  if (opened.valid) {
    std::vector<char> writeBuffer(size_t{1} << 16);  // outlives the file, which closes first
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(outPath.c_str(), "wb"), &std::fclose);
    if (!out) {
      opened.valid = false;
      opened.error = "cannot write " + outPath;
    } else {
      // Blocks as a track reads them, gathered into large writes.
      std::setvbuf(out.get(), writeBuffer.data(), _IOFBF, writeBuffer.size());
      uint8_t block[2048];
      bool end = false;
      while (!end) {
        const uint32_t n = opened.stream->ReadBytes(block, sizeof block, end);
        if (n > 0 && std::fwrite(block, 1, n, out.get()) != n) {
          opened.valid = false;
          opened.error = "cannot write " + outPath;
          break;
        }
        written += n;
      }
      if (std::fflush(out.get()) != 0) {
        opened.valid = false;
        opened.error = "cannot write " + outPath;
      }
    }
  }
  if (json) {
    std::printf("{%s, \"bytes\": %llu}\n", StreamJsonMembers(args[0], opened).c_str(),
                static_cast<unsigned long long>(written));
  } else {
    std::printf("%s", StreamText(args[0], opened).c_str());
    if (opened.valid)
      std::printf("  wrote %llu bytes to %s\n", static_cast<unsigned long long>(written), outPath.c_str());
  }
  if (opened.stream) opened.stream->Release();
  return opened.valid ? kToolOk : kToolRefused;
}
