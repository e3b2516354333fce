/*
 * Converts between line bytes and the UTF-8 of the edits, and works out how much received text to
 * drop. Receiving maps each byte on its own, so a batch may end anywhere. Sending decodes whole
 * code points first, then keeps the low byte of each UTF-16 code unit.
 */
#include "tools/linetest/line_text.h"

namespace linetest {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[*at] and moves *at past it.
char32_t NextCodePoint(std::string_view text, size_t* at) {
  const auto lead = static_cast<uint8_t>(text[*at]);
  ++*at;
  size_t more = 0;
  char32_t cp = 0;
  if (lead < 0x80) return lead;
  if ((lead & 0xE0) == 0xC0) {
    more = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
    cp = lead & 0x07;
  } else {
    return kReplacement;
  }
  // On this and the later failures *at has passed the lead byte only, so decoding resumes at the
  // very next byte.
  if (*at + more > text.size()) return kReplacement;
  for (size_t i = 0; i < more; ++i) {
    const auto next = static_cast<uint8_t>(text[*at + i]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not characters.
  constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  // kSmallest is indexed by the number of continuation bytes: C0 80 decodes to 0, below 0x80, and
  // is refused.
  if (cp < kSmallest[more] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return kReplacement;
  *at += more;
  return cp;
}

void PutLowByte(char32_t codeUnit, std::vector<uint8_t>* bytes) { bytes->push_back(static_cast<uint8_t>(codeUnit)); }

}  // namespace

void AppendReceived(const uint8_t* bytes, size_t count, std::string* utf8) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (b == 0) continue;
    if (b < 0x80) {
      utf8->push_back(static_cast<char>(b));
    } else {
      // 0xE9 becomes C3 A9.
      utf8->push_back(static_cast<char>(0xC0 | (b >> 6)));
      utf8->push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

std::vector<uint8_t> EncodeForSend(std::string_view utf8) {
  std::vector<uint8_t> bytes;
  bytes.reserve(utf8.size());
  size_t at = 0;
  // Remembers a CR, so that a CR LF already in the text does not get a second CR.
  char32_t previous = 0;
  while (at < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, &at);
    if (cp == U'\n' && previous != U'\r') {
      PutLowByte(U'\r', &bytes);
      PutLowByte(U'\n', &bytes);
    } else if (cp >= 0x10000) {
      // Two UTF-16 code units: the high and the low surrogate.
      PutLowByte(0xD800 + ((cp - 0x10000) >> 10), &bytes);
      // U+1F600 splits into D83D and DE00, so the bytes 3D and 00 go out.
      PutLowByte(0xDC00 + ((cp - 0x10000) & 0x3FF), &bytes);
    } else {
      PutLowByte(cp, &bytes);
    }
    previous = cp;
  }
  return bytes;
}

// 65537 characters give 16385 to drop, which leaves 49152.
size_t ExcessReceived(size_t chars) { return chars > kReceiveLimitChars ? chars - kReceiveKeepChars : 0; }

}  // namespace linetest
