// The 8-bit system code page: UTF-8 when the bytes are valid UTF-8, otherwise
// Windows-1252, byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "common/code_page.h"

namespace {

// The bytes come from string literals without a length, so a row's text stops at its first zero
// byte; zero bytes are tested separately.
struct Case {
  const char* what;
  std::string bytes;
  std::u16string text;
};

// The fallback covers the whole text, not just the bad bytes. In C3 A9 E9 the first two bytes
// alone would be é, yet the stray E9 makes all three read as Windows-1252. Likewise E2 82 lacks
// its third byte, so 82 becomes U+201A.
TEST(CodePage, ReadsUtf8WhenValidAndWindows1252Otherwise) {
  // clang-format off
  const Case cases[] = {
      {"ascii",                       "Track 1.mp3",          u"Track 1.mp3"},
      {"end tag of an old tagger",    "Beyonc\xE9",           u"Beyonc\u00E9"},
      {"the same name in UTF-8",      "Beyonc\xC3\xA9",       u"Beyonc\u00E9"},
      {"utf-8 beyond the BMP",        "\xF0\x9F\x8E\xB5",     u"\U0001F3B5"},
      {"1252 specials",               "\x80\x85\x93\x94\x9F", u"\u20AC\u2026\u201C\u201D\u0178"},
      {"unassigned 1252 bytes",       "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {"one bad byte spoils utf-8",   "\xC3\xA9\xE9",         u"\u00C3\u00A9\u00E9"},
      {"truncated sequence",          "ab\xE2\x82",           u"ab\u00E2\u201A"},
      {"overlong slash",              "\xC0\xAF",             u"\u00C0\u00AF"},
      {"encoded surrogate",           "\xED\xA0\x80",         u"\u00ED\u00A0\u20AC"},
      {"above U+10FFFF",              "\xF4\x90\x80\x80",     u"\u00F4\u0090\u20AC\u20AC"},
      {"byte-order mark bytes",       "\xFE\xFF",             u"\u00FE\u00FF"},
      {"empty",                       "",                     u""},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(FromSystemCodePage(c.bytes).View(), std::u16string_view(c.text)) << c.what;
  }
}

// The explicit length 11 (5 + 2 + 4) carries both zeros and the junk into the string. The plain
// conversion keeps all of it; the terminated one stops at the first zero, and a leading zero gives
// an empty text.
TEST(CodePage, KeepsOrCutsAtZeroBytes) {
  const std::string field("Title\0\0junk", 11);
  EXPECT_EQ(FromSystemCodePage(field).Length(), 11u);
  EXPECT_EQ(FromSystemCodePageTerminated(field).View(), u"Title");
  EXPECT_EQ(FromSystemCodePageTerminated(std::string("\0x", 2)).View(), u"");
}

}  // namespace
