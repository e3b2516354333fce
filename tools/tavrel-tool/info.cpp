// tavrel-tool info FILE [--json]: what a deck would learn from opening FILE.
#include <cstdio>

#include "tools/tavrel-tool/stream_open.h"
#include "tools/tavrel-tool/subcommands.h"

int RunInfo(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 1 || args[0].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: tavrel-tool info FILE [--json]\n");
    return kToolUsage;
  }
  const OpenedStream opened = OpenLikeTrack(args[0]);
  if (json) {
    std::printf("{%s}\n", StreamJsonMembers(args[0], opened).c_str());
  } else {
    std::printf("%s", StreamText(args[0], opened).c_str());
  }
  if (opened.stream) opened.stream->Release();
  return opened.valid ? kToolOk : kToolRefused;
}
