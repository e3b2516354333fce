/*
 * Runs the subcommand named by the first argument with the arguments after it, and makes its
 * result the exit status. One table drives both this lookup and the help text. The helpers are
 * shared with the subcommands: taking an option or flag also removes it from the list, so a
 * subcommand can take all it knows and then check that what remains is its positional arguments.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tavrel-tool/subcommands.h"

int RunPlay(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunDecode(const std::vector<std::string>& args);

namespace {

// Subcommands join this table as their subsystems are built.
const Subcommand kSubcommands[] = {
    {"bpm", "FILE [--json]",
     "decode FILE as a deck does and print its tempo estimates and final tempo, and the pre-gig tempo that analyse "
     "stores",
     RunBpm},
    {"deck",
     "FILE [--pitch P] [--range R] [--keylock] [--trim T] [--eq L,M,H] [--echo A,B] [--flanger A,B] "
     "[--filter A,B] [--reverse] [--seconds S] [--at MS ACTION [VALUE]]... [--time-scale N] -o OUT.wav",
     "play FILE on deck A of a headless engine and write S seconds of the main output", RunDeck},
    {"play", "FILE.wav [--rate R] [--volume V] -o OUT.wav", "play a WAV file through the wave output into a file",
     RunPlay},
    {"info", "FILE [--json]",
     "format, duration and validity of an audio file, as a deck opens it, and the title, artist and cover a deck "
     "shows",
     RunInfo},
    {"decode", "FILE -o OUT.raw [--json]", "the PCM of an audio file exactly as a deck receives it", RunDecode},
    {"browse", "[--root DIR] [DEVICE-PATH] [--json]",
     "the browser's list of a device folder (the root by default) or the entries of a playlist", RunBrowse},
    {"analyse", "[--root DIR] [--force] [--jobs N] DEVICE-FOLDER",
     "find the tempo (to 0.01 BPM) of every playable file under a device folder, one file per core, and store it in "
     "the root's track settings; files with a stored tempo are skipped unless --force",
     RunAnalyse},
    {"demo-root", "DIR [--seed N] [--json]",
     "write a demo device root: generated tracks of a few genres in \"Storage Card\", a playlist, \"NandFlash\"",
     RunDemoRoot},
    {"render",
     "SCRIPT --root DIR -o MIX.wav [--screenshots DIR] [--time-scale N] [--model 720|740] [-- TAVREL-OPTIONS]",
     "run the console headless against a surface script (surface-sim) and record its main output", RunRender},
    {nullptr, nullptr, nullptr, nullptr},
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "Usage: tavrel-tool SUBCOMMAND [ARGS]\n\nSubcommands:\n");
  for (const Subcommand& s : kSubcommands) {
    // The closing row holds null texts, which must not reach %s.
    if (s.name == nullptr) continue;
    std::fprintf(out, "  %s %s\n      %s\n", s.name, s.usage, s.summary);
  }
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up compare above 0x20 and pass through unchanged.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Accepts "NAME VALUE" and "NAME=VALUE". Without a match *value keeps what it held, so callers
// preset their defaults there. Only the first occurrence is taken; a repeat stays in args.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string* value) {
  for (size_t i = 0; i < args.size(); ++i) {
    // A name that comes last has no value to take, so it stays in args and the result is false.
    if (args[i] == name && i + 1 < args.size()) {
      *value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return true;
    }
    // For --root=/a the prefix is the 7 characters "--root=", leaving "/a"; "--root=" alone gives
    // an empty value.
    if (args[i].rfind(name + "=", 0) == 0) {
      *value = args[i].substr(name.size() + 1);
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

// Matches the whole argument only, and removes just the first occurrence.
bool TakeFlag(std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    // Help that was asked for is normal output and succeeds; a missing subcommand is a usage error
    // on stderr.
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kToolUsage : kToolOk;
  }
  for (const Subcommand& s : kSubcommands) {
    if (s.name != nullptr && std::strcmp(s.name, argv[1]) == 0) {
      // With no further arguments both ends of the range meet and the subcommand gets an empty
      // list.
      return s.run(std::vector<std::string>(argv + 2, argv + argc));
    }
  }
  std::fprintf(stderr, "tavrel-tool: unknown subcommand '%s' (see --help)\n", argv[1]);
  return kToolUsage;
}
