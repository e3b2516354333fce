// The external programs some tests need: Debian's encoders and reference
// decoders (lame, ffmpeg, mpg123, sox), which scripts/install-deps installs.
// On a developer's machine a test whose tool is missing is skipped, naming the
// tool; in CI (CI set in the environment) it fails, so that a broken install
// cannot pass as a green run of skipped tests.
//
//   void SetUp() override { TAVREL_REQUIRE_TOOLS("lame", "mpg123"); }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

namespace test_tools {

inline bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns: true when CI is set to anything but "", "0" or "false".
inline bool InCi() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view value(ci);
  return !value.empty() && value != "0" && value != "false";
}

// Returns: "" when every tool is on the PATH, else a message naming the missing ones.
inline std::string MissingTools(std::initializer_list<const char*> names) {
  std::string missing;
  for (const char* name : names) {
    if (HaveTool(name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  return missing.empty() ? missing : "missing " + missing + ": run scripts/install-deps";
}

}  // namespace test_tools

// In a test body or SetUp: skips the test when a named tool is missing, or
// fails it in CI. A macro because both leave the calling function.
#define TAVREL_REQUIRE_TOOLS(...)                                                                    \
  do {                                                                                               \
    if (const std::string missing_ = ::test_tools::MissingTools({__VA_ARGS__}); !missing_.empty()) { \
      if (::test_tools::InCi()) FAIL() << missing_ << " (in CI a missing tool fails the test)";      \
      GTEST_SKIP() << missing_;                                                                      \
    }                                                                                                \
  } while (0)
