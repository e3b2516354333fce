/*
 * Turns environment variables and command-line arguments into a HostOptions, and answers questions
 * that depend on it. One table describes the options; parsing and the help text both walk it, and
 * each row's apply function checks and stores a value whichever source it came from.
 * ParseHostOptions applies the environment, then the arguments, and stops at the first error. It
 * does not publish its result: SetCurrentOptions has to be called before CurrentOptions or
 * PortPath can reflect it.
 */
#include "platform/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace platform {
namespace {

// Parser and help only tell None from the rest: None takes no separate value argument. Whether a
// number is well formed is checked by the row's apply function.
enum class Arg { None, Text, Integer, Number };

// One row per option. An empty env means that the option has no environment variable, as with
// help.
struct OptionSpec {
  const char* name;  // without the leading "--"
  const char* env;
  Arg arg;
  const char* metavar;
  const char* help;
  // Applies one value; returns an error text or empty.
  std::function<std::string(HostOptions&, const std::string&)> apply;
};

// Accepts decimal text within min..max, both included, and leaves `out` alone on failure. The
// empty text is refused first because strtoll would stop at its end and look successful with 0.
bool ParseInteger(const std::string& text, long long min, long long max, long long& out) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise look like one of this call.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // `end` must have reached the terminator: "12x" stops at the x and is refused, as is text
  // without digits.
  if (errno != 0 || *end != 0 || v < min || v > max) return false;
  out = v;
  return true;
}

// Empty text means on, which is how a bare --windowed arrives here with no value. Words match in
// lower case only, and `out` keeps its value when the text is not recognised.
bool ParseFlag(const std::string& text, bool& out) {
  if (text.empty() || text == "1" || text == "yes" || text == "true" || text == "on") return out = true, true;
  if (text == "0" || text == "no" || text == "false" || text == "off") return out = false, true;
  return false;
}

std::string AddPort(HostOptions& o, const std::string& value) {
  // COMn:=PATH
  const auto eq = value.find(":=");
  // The ":=" must stand at index 4 or later, so that at least one character follows "COM". In
  // "COM2:=/dev/ttyUSB0" it is at 4, the number is the one character from 3, and the path starts
  // at 6.
  if (value.rfind("COM", 0) != 0 || eq == std::string::npos || eq < 4) {
    return "bad port mapping '" + value + "' (expected COMn:=PATH)";
  }
  long long n = 0;
  if (!ParseInteger(value.substr(3, eq - 3), 1, 9, n)) return "bad port number in '" + value + "'";
  const std::string path = value.substr(eq + 2);
  if (path.empty()) return "empty device path in '" + value + "'";
  // Mappings are appended, unlike the audio outputs, where a later value replaces the earlier one.
  o.ports.emplace_back(static_cast<int>(n), path);
  return {};
}

std::string AddAudioOut(HostOptions& o, const std::string& value) {
  // Only the first '=' separates, so a file path may contain more: "main=file:/tmp/a=b.wav" gives
  // "main" and "file:/tmp/a=b.wav".
  const auto eq = value.find('=');
  if (eq == std::string::npos) return "bad audio output '" + value + "' (expected main=SPEC or monitor=SPEC)";
  const std::string which = value.substr(0, eq);
  const std::string spec = value.substr(eq + 1);
  // The size test refuses "file:" without a path, as the prefix alone is 5 characters long.
  const bool known =
      spec == "null" || spec == "sdl" || spec.rfind("sdl:", 0) == 0 || (spec.rfind("file:", 0) == 0 && spec.size() > 5);
  if (!known) return "bad audio sink '" + spec + "' (expected sdl[:NAME], null or file:PATH)";
  if (which == "main") {
    o.audioMain = spec;
  } else if (which == "monitor") {
    o.audioMonitor = spec;
  } else {
    return "unknown audio output '" + which + "' (expected main or monitor)";
  }
  return {};
}

// Splits a comma-separated environment value for options that may repeat.
std::vector<std::string> SplitList(const std::string& text) {
  // Empty parts are left out: "a,,b," yields "a" and "b", and an empty text yields no parts at
  // all.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) parts.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The table is built on the first call and shared from then on, so pointers to its rows stay
// valid. To add an option, add a row and a HostOptions field; parsing and help pick it up from
// here.
const std::vector<OptionSpec>& Specs() {
  // clang-format off
  static const std::vector<OptionSpec> specs = {
      {"root", "TAVREL_ROOT", Arg::Text, "DIR", "host folder that is the device's \"\\\" (default: ~/.local/share/tavrel/root)",
       [](HostOptions& o, const std::string& v) { o.root = v; return std::string(); }},
      {"windowed", "TAVREL_WINDOWED", Arg::None, "", "show the console in a window on a desktop",
       [](HostOptions& o, const std::string& v) {
         return ParseFlag(v, o.windowed) ? std::string() : "bad value '" + v + "' for windowed";
       }},
      {"headless", "TAVREL_HEADLESS", Arg::None, "", "never open a window, even when a display exists",
       [](HostOptions& o, const std::string& v) {
         return ParseFlag(v, o.headless) ? std::string() : "bad value '" + v + "' for headless";
       }},
      {"port", "TAVREL_PORT", Arg::Text, "COMn:=PATH", "map a serial port to a host device (repeatable; env: comma-separated)",
       [](HostOptions& o, const std::string& v) {
         // The same split serves the command line, so one --port may carry several mappings, and a
         // comma cannot be part of a path. Mappings before a bad one have already been added when
         // the error returns.
         for (const auto& part : SplitList(v)) {
           if (auto e = AddPort(o, part); !e.empty()) return e;
         }
         return std::string();
       }},
      {"audio-out", "TAVREL_AUDIO_OUT", Arg::Text, "main|monitor=SINK",
       "audio sink: sdl[:NAME], null or file:PATH (default: main on the sound device, monitor null)",
       [](HostOptions& o, const std::string& v) {
         for (const auto& part : SplitList(v)) {
           if (auto e = AddAudioOut(o, part); !e.empty()) return e;
         }
         return std::string();
       }},
      {"device-rate", "TAVREL_DEVICE_RATE", Arg::Integer, "HZ", "sample rate of the null and file sinks (default 44100)",
       [](HostOptions& o, const std::string& v) {
         long long n = 0;
         // The range check comes before the cast, so the value is sure to fit an int.
         if (!ParseInteger(v, 8000, 192000, n)) return "device rate '" + v + "' is not 8000..192000";
         o.deviceRate = static_cast<int>(n);
         return std::string();
       }},
      {"output-blocks", "TAVREL_OUTPUT_BLOCKS", Arg::Integer, "N",
       "each deck computes its audio when N - 1 blocks of 512 frames (11.6 ms at 44.1 kHz) and a few "
       "ms are queued: a control is heard after 9 to 20 ms at the default 1; the original device queued 16",
       [](HostOptions& o, const std::string& v) {
         long long n = 0;
         // The message takes its limits from the same constants as the check, so the two cannot
         // drift apart.
         if (!ParseInteger(v, kMinOutputBlocks, kMaxOutputBlocks, n))
           return "output blocks '" + v + "' is not " + std::to_string(kMinOutputBlocks) + ".." +
                  std::to_string(kMaxOutputBlocks);
         o.outputBlocks = static_cast<int>(n);
         return std::string();
       }},
      {"realtime", "TAVREL_REALTIME", Arg::None, "",
       "real-time scheduling for the audio threads where the system allows it (default on; --realtime=0 turns it off)",
       [](HostOptions& o, const std::string& v) {
         return ParseFlag(v, o.realtime) ? std::string() : "bad value '" + v + "' for realtime";
       }},
      {"skin", "TAVREL_SKIN", Arg::Text, "DIR", "folder of skin images <id>.png (default: the built-in skin)",
       [](HostOptions& o, const std::string& v) { o.skinDir = v; return std::string(); }},
      {"screenshot", "TAVREL_SCREENSHOT", Arg::Text, "PATH", "write the screen as PNG on exit ({ms} in PATH: the console time)",
       [](HostOptions& o, const std::string& v) { o.screenshotPath = v; return std::string(); }},
      {"screenshot-every", "TAVREL_SCREENSHOT_EVERY", Arg::Integer, "MS", "also rewrite the screenshot every MS of console time",
       [](HostOptions& o, const std::string& v) {
         long long n = 0;
         // 0 is allowed and means never; the upper limit is 24 hours in milliseconds.
         if (!ParseInteger(v, 0, 86400000, n)) return "bad screenshot period '" + v + "'";
         o.screenshotEveryMs = static_cast<int>(n);
         return std::string();
       }},
      {"time-scale", "TAVREL_TIME_SCALE", Arg::Number, "N", "run console time N times faster than the wall clock (default 1)",
       [](HostOptions& o, const std::string& v) {
         char* end = nullptr;
         const double x = std::strtod(v.c_str(), &end);
         // Written as a negated range so that "nan", which strtod accepts, is refused too: every
         // comparison with it is false. An empty text needs its own test because strtod would
         // leave `end` at its terminator.
         if (v.empty() || *end != 0 || !(x >= 0.01 && x <= 1000.0)) return "time scale '" + v + "' is not 0.01..1000";
         o.timeScale = x;
         return std::string();
       }},
      {"verbose", "TAVREL_VERBOSE", Arg::Integer, "N", "debug output level: 0 errors, 1 notices, 2 debug, 3 trace (default 1)",
       [](HostOptions& o, const std::string& v) {
         long long n = 0;
         if (!ParseInteger(v, 0, 3, n)) return "verbosity '" + v + "' is not 0..3";
         o.verbosity = static_cast<int>(n);
         return std::string();
       }},
      {"run-for", "TAVREL_RUN_FOR", Arg::Integer, "MS", "stop cleanly after MS of console time",
       [](HostOptions& o, const std::string& v) {
         long long n = 0;
         // Negative values are refused, so running on without a limit, the default -1, is had only
         // by leaving the option out.
         if (!ParseInteger(v, 0, 1LL << 40, n)) return "bad run time '" + v + "'";
         o.runForMs = n;
         return std::string();
       }},
      {"suspend-command", "TAVREL_SUSPEND_COMMAND", Arg::Text, "CMD", "program run to suspend the device on power-off (default: log only)",
       [](HostOptions& o, const std::string& v) { o.suspendCommand = v; return std::string(); }},
      {"backlight", "TAVREL_BACKLIGHT", Arg::Text, "PATH", "host device held open as the backlight (default: none)",
       [](HostOptions& o, const std::string& v) { o.backlightPath = v; return std::string(); }},
      {"help", "", Arg::None, "", "show this text",
       [](HostOptions& o, const std::string&) { o.help = true; return std::string(); }},
  };
  // clang-format on
  return specs;
}

std::mutex g_optionsMutex;
HostOptions g_options;

}  // namespace

// On an error, `options` holds whatever had been applied up to that point, so callers need to look
// at `error` first. Later values overwrite earlier ones in the single-valued fields.
ParseResult ParseHostOptions(const std::vector<std::string>& args, EnvLookup getEnv) {
  ParseResult result;
  HostOptions& o = result.options;
  // Environment first, so that options override it.
  for (const auto& spec : Specs()) {
    if (spec.env[0] == 0 || getEnv == nullptr) continue;
    const char* value = getEnv(spec.env);
    // Only a missing variable is skipped. One set to an empty text is applied: it turns a flag on,
    // and is an error for a numeric option.
    if (value == nullptr) continue;
    if (auto e = spec.apply(o, value); !e.empty()) {
      result.error = std::string(spec.env) + ": " + e;
      return result;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // The short forms are rewritten into long ones, so the code below handles a single syntax.
    if (arg == "-h") arg = "--help";
    if (arg == "-v") arg = "--verbose=2";
    if (arg.rfind("--", 0) != 0) {
      result.error = "unexpected argument '" + arg + "' (see --help)";
      return result;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool hasValue = false;
    // Split at the first '=' only, because values can contain one: "--port=COM2:=/dev/ttyUSB0"
    // gives the name "port" and the value "COM2:=/dev/ttyUSB0".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionSpec* spec = nullptr;
    for (const auto& s : Specs()) {
      if (name == s.name) spec = &s;
    }
    if (spec == nullptr) {
      result.error = "unknown option '--" + name + "' (see --help)";
      return result;
    }
    // A flag does not take the next argument: --realtime=0 works, while in "--realtime 0" the 0 is
    // reported as an unexpected argument.
    if (spec->arg != Arg::None && !hasValue) {
      if (i + 1 >= args.size()) {
        result.error = "option '--" + name + "' needs a value (" + spec->metavar + ")";
        return result;
      }
      // Moves the index on, so that the value is not read again as an option. It is taken as it
      // stands, even if it begins with "--".
      value = args[++i];
    }
    if (auto e = spec->apply(o, value); !e.empty()) {
      result.error = "--" + name + ": " + e;
      return result;
    }
  }
  // Checked last, since the two flags may come from different sources, one from the environment
  // and one from the command line.
  if (o.windowed && o.headless) result.error = "--windowed and --headless exclude each other";
  return result;
}

std::string HostOptionsHelp(const char* program) {
  std::string text =
      std::string("Usage: ") + program + " [OPTIONS]\n\nOptions (each also read from its environment variable):\n";
  for (const auto& spec : Specs()) {
    std::string left = std::string("  --") + spec.name;
    if (spec.arg != Arg::None) left += std::string(" ") + spec.metavar;
    // Pads the left column to 34 characters so that the help texts line up: "  --root DIR" has 12
    // and gets 22 blanks. A longer entry is kept whole and pushes its text to the right.
    if (left.size() < 34) left.resize(34, ' ');
    text += left + " " + spec.help;
    if (spec.env[0] != 0) text += std::string(" [") + spec.env + "]";
    text += "\n";
  }
  return text;
}

const HostOptions& CurrentOptions() {
  std::lock_guard<std::mutex> guard(g_optionsMutex);
  return g_options;
}

void SetCurrentOptions(const HostOptions& options) {
  std::lock_guard<std::mutex> guard(g_optionsMutex);
  g_options = options;
}

std::string ScreenshotFile(const std::string& path, uint32_t consoleMs) {
  static constexpr char kTimeField[] = "{ms}";
  char digits[16];
  // The zero padding gives names of equal length that sort by time: 1500 becomes "00001500". Times
  // of 100000000 ms and more need nine or ten digits, which still fit the buffer.
  std::snprintf(digits, sizeof digits, "%08u", consoleMs);
  std::string file = path;
  for (size_t at = file.find(kTimeField); at != std::string::npos; at = file.find(kTimeField, at)) {
    // The terminator counts in sizeof, hence the - 1: four characters are replaced. The digits
    // contain no "{ms}", so the search cannot find its own output again.
    file.replace(at, sizeof kTimeField - 1, digits);
  }
  return file;
}

// Returns an empty string for a name that is not COM1 to COM9.
std::string PortPath(const std::string& portName) {
  // "COMn:" -> the mapped path, else /dev/ttyS(n-1).
  long long n = 0;
  // Cuts the name at the colon, or keeps all of it when there is none, so "COM2:" and "COM2" give
  // the same result.
  std::string digits = portName.substr(0, portName.find(':'));
  if (digits.rfind("COM", 0) != 0 || !ParseInteger(digits.substr(3), 1, 9, n)) return {};
  for (const auto& [number, path] : CurrentOptions().ports) {
    if (number == n) return path;
  }
  // COM numbers start at 1 and ttyS numbers at 0: an unmapped "COM2:" becomes /dev/ttyS1.
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace platform
