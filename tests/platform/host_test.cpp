/*
 * Checks which environment variables count as naming a screen. Each row puts its entries in g_env,
 * where Lookup finds them in place of the real environment.
 */
#include "platform/host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The environment of one row: "NAME=value" entries.
const char* const* g_env = nullptr;

const char* Lookup(const char* name) {
  for (const char* const* e = g_env; *e != nullptr; ++e) {
    const size_t n = std::strlen(name);
    // The '=' must follow the name directly, so a longer name with the same start does not match.
    // "DISPLAY=" yields an empty string, not null, which lets the last row test variables that are
    // set but empty.
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  }
  return nullptr;
}

TEST(Host, AScreenIsNamedByADisplayServerOrAnSdlVideoDriverThatDraws) {
  struct Case {
    const char* env[3];
    bool named;
  };
  // clang-format off
  const Case cases[] = {
      {{nullptr},                                    false},
      {{"DISPLAY=:0", nullptr},                      true},
      {{"WAYLAND_DISPLAY=wayland-0", nullptr},       true},
      {{"SDL_VIDEODRIVER=kmsdrm", nullptr},          true},
      {{"SDL_VIDEODRIVER=dummy", nullptr},           false},
      {{"SDL_VIDEODRIVER=offscreen", nullptr},       false},
      {{"DISPLAY=", "SDL_VIDEODRIVER=", nullptr},    false},
  };
  // clang-format on
  for (const Case& c : cases) {
    g_env = c.env;
    EXPECT_EQ(platform::DisplayNamed(Lookup), c.named) << (c.env[0] ? c.env[0] : "(empty)");
  }
}

}  // namespace
