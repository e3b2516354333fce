// Bytes to received text, typed text to bytes, and the receive area's limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/linetest/line_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Starts from an empty string because AppendReceived adds to what is there. The result is UTF-8,
// so a byte from 0x80 up becomes two: 0xE9 turns into C3 A9.
std::string Received(const Bytes& bytes) {
  std::string text;
  linetest::AppendReceived(bytes.data(), bytes.size(), &text);
  return text;
}

TEST(LinetestReceivedText, EachByteIsTheCharacterOfItsValue) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"letters and a line break", {0x41, 0x42, 0x0D, 0x0A}, "AB\r\n"},
      {"0xE9", {0xE9}, "é"},
      {"zero bytes add nothing", {0x00, 0x41, 0x00, 0x00}, "A"},
      {"the ends of the upper half", {0x80, 0xFF}, "\u0080\u00FF"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Received(c.bytes), c.text) << c.what;
}

// Text is taken as UTF-16 units and cut to the low byte: U+4E2D sends 2D, and U+1F600 is D83D
// DE00, which sends 3D 00. Each invalid UTF-8 byte counts as U+FFFD and sends FD. A lone LF gains
// a CR, while an existing CR LF pair is kept.
TEST(LinetestSentBytes, LowEightBitsOfEachUtf16UnitAndLineBreaksAsCrLf) {
  struct Case {
    const char* what;
    std::string text;
    Bytes bytes;
  } cases[] = {
      {"AT", "AT", {0x41, 0x54}},
      {"a typed line break", "a\nb", {0x61, 0x0D, 0x0A, 0x62}},
      {"a pasted CR LF stays one break", "a\r\nb", {0x61, 0x0D, 0x0A, 0x62}},
      {"a lone CR", "a\rb", {0x61, 0x0D, 0x62}},
      {"two breaks", "\n\n", {0x0D, 0x0A, 0x0D, 0x0A}},
      {"Latin-1", "é", {0xE9}},
      {"CJK keeps its low byte", "中", {0x2D}},
      {"outside the BMP: two surrogates", "\U0001F600", {0x3D, 0x00}},
      {"malformed lead byte",
       "\xFF"
       "A",
       {0xFD, 0x41}},
      {"truncated sequence", "\xE4\xB8", {0xFD, 0xFD}},
      {"overlong slash", "\xC0\xAF", {0xFD, 0xFD}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(linetest::EncodeForSend(c.text), c.bytes) << c.what;
}

TEST(LinetestSentBytes, EveryReceivedByteGoesBackOutUnchanged) {
  Bytes all;
  // Starts at 1 because received zero bytes add no text. A bare LF would go out as CR LF, so line
  // breaks are left out here and checked as a pair below.
  for (int b = 1; b < 256; ++b) {
    if (b != 0x0A && b != 0x0D) all.push_back(static_cast<uint8_t>(b));
  }
  EXPECT_EQ(linetest::EncodeForSend(Received(all)), all);
  EXPECT_EQ(linetest::EncodeForSend(Received({0x0D, 0x0A})), (Bytes{0x0D, 0x0A}));
}

TEST(LinetestReceiveArea, HoursOfTrafficStayWithinTheLimitKeepingTheNewest) {
  EXPECT_EQ(linetest::ExcessReceived(0), 0u);
  EXPECT_EQ(linetest::ExcessReceived(linetest::kReceiveLimitChars), 0u);
  // An area fed in reads of up to 1024 characters: it never holds more than
  // the limit, and each trim leaves exactly the newest kReceiveKeepChars.
  size_t held = 0;
  size_t trims = 0;
  for (size_t read = 0; read < 20000; ++read) {
    // Adds 1 to 1024 characters in a repeatable pattern: read 0 adds 1, and read 1 adds 1 + 7919 %
    // 1024 = 752.
    held += 1 + read * 7919 % 1024;
    if (const size_t drop = linetest::ExcessReceived(held)) {
      // Checked before subtracting, because an excess above the held count would wrap the unsigned
      // value.
      ASSERT_LE(drop, held);
      held -= drop;
      EXPECT_EQ(held, linetest::kReceiveKeepChars);
      ++trims;
    }
    ASSERT_LE(held, linetest::kReceiveLimitChars);
  }
  EXPECT_GT(trims, 100u) << "the measure saw trims at all";
}

}  // namespace
