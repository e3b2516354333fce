/*
 * Exercises WideString as an owning, zero-terminated UTF-16 value: building and assigning it,
 * appending, cutting its end, comparing without case and converting to and from UTF-8. The tests
 * are independent and each builds its own strings. Null pointers count as empty text, and
 * malformed input turns into U+FFFD instead of failing.
 */
#include "common/wide_string.h"

#include <gtest/gtest.h>

TEST(WideString, ConstructionAndNullTexts) {
  EXPECT_TRUE(WideString().Empty());
  EXPECT_TRUE(WideString(static_cast<const char16_t*>(nullptr)).Empty());
  EXPECT_STREQ(reinterpret_cast<const char*>(WideString().Text()), "");  // terminated even when empty
  WideString s(u"abc");
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.Text()[3], 0);
  WideString copy(s);
  s = u"xyz";
  EXPECT_TRUE(copy.Equals(u"abc"));  // value semantics: the copy is independent
  s = static_cast<const char16_t*>(nullptr);
  EXPECT_TRUE(s.Empty());
}

TEST(WideString, AppendConcatenateAndSelfAssign) {
  WideString a(u"\\Storage Card\\");
  const WideString b(u"Music");
  const WideString joined = a + b;
  EXPECT_TRUE(joined.Equals(u"\\Storage Card\\Music"));
  EXPECT_TRUE(a.Equals(u"\\Storage Card\\"));  // operands unchanged
  a += b;
  a += u"\\";
  EXPECT_TRUE(a.Equals(u"\\Storage Card\\Music\\"));
  // The text is 20 units long here, so the result is 40. Growing the buffer must not lose the
  // source, which is the same string.
  a += a;  // appending itself reads the old text
  EXPECT_TRUE(a.Equals(u"\\Storage Card\\Music\\\\Storage Card\\Music\\"));
  WideString e;
  e += WideString();
  EXPECT_TRUE(e.Empty());
  EXPECT_TRUE((WideString() + WideString(u"x")).Equals(u"x"));
  const WideString& alias = a;
  a = alias;  // self-assignment keeps the text
  EXPECT_EQ(a.Length(), 40u);
}

// Shorten takes the number of units to drop from the end, not the length to keep. A count at or
// past the length empties the text: 9 from the 8 units of "song.mp3" must not wrap around.
TEST(WideString, Shorten) {
  struct Case {
    const char16_t* text;
    size_t n;
    const char16_t* expected;
  } cases[] = {
      {u"song.mp3", 4, u"song"}, {u"song.mp3", 0, u"song.mp3"},
      {u"song.mp3", 8, u""},     {u"song.mp3", 9, u""},
      {u"ab", 1000, u""},        {u"", 1, u""},
  };
  for (const auto& c : cases) {
    WideString s(c.text);
    s.Shorten(c.n);
    EXPECT_TRUE(s.Equals(c.expected)) << s.ToUtf8();
    EXPECT_EQ(s.Text()[s.Length()], 0);
  }
}

// Folding reaches past ASCII (É equals é). By raw code units "Banana" would sort before "apple",
// as B is 0x42 and a is 0x61; a text that is a prefix of another sorts first.
TEST(WideString, CaseInsensitiveComparison) {
  EXPECT_TRUE(WideString(u"Song.MP3").EqualsIgnoreCase(u"song.mp3"));
  EXPECT_TRUE(WideString(u"\u00C9T\u00C9").EqualsIgnoreCase(u"\u00E9t\u00E9"));
  EXPECT_FALSE(WideString(u"song.mp").EqualsIgnoreCase(u"song.mp3"));
  EXPECT_LT(CompareIgnoreCase(u"apple", u"Banana"), 0);
  EXPECT_GT(CompareIgnoreCase(u"b", u"A"), 0);
  EXPECT_LT(CompareIgnoreCase(u"ab", u"ABC"), 0);
}

TEST(WideString, Utf8RoundTrip) {
  const char* texts[] = {"", "plain ascii", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",  // é, 日本
                         "\xF0\x9F\x8E\xA7 headphones \xF0\x9D\x84\x9E"};            // non-BMP: 🎧, 𝄞
  for (const char* t : texts) {
    const WideString w = WideString::FromUtf8(t);
    EXPECT_EQ(w.ToUtf8(), t);
  }
  const WideString w = WideString::FromUtf8("\xF0\x9F\x8E\xA7");
  ASSERT_EQ(w.Length(), 2u);  // one surrogate pair
  // U+1F3A7 less 0x10000 is 0xF3A7: its top ten bits, 0x3C, are added to 0xD800 and its low ten,
  // 0x3A7, to 0xDC00.
  EXPECT_EQ(w[0], 0xD83C);
  EXPECT_EQ(w[1], 0xDFA7);
}

// A malformed sequence gives one U+FFFD as a whole, not one per byte: ED A0 80 yields a single
// mark. Decoding then resumes, so the b after FF survives.
TEST(WideString, MalformedUtf8BecomesReplacement) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},                    // invalid byte
      {"\xC3", u"\uFFFD"},              // truncated sequence
      {"\xC0\xAF", u"\uFFFD"},          // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD"},      // encoded surrogate
      {"\x80x", u"\uFFFDx"},            // stray continuation
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::u16string(WideString::FromUtf8(c.in).View()), c.out);
  }
  // An unpaired surrogate in UTF-16 becomes U+FFFD in UTF-8.
  const char16_t lone[] = {u'x', 0xD800, 0};
  EXPECT_EQ(WideString(lone).ToUtf8(), "x\xEF\xBF\xBD");
}
