/*
 * Builds, joins, converts and compares UTF-16 texts. The copying constructors, copy assignment and
 * Shorten go through Assign, which installs a fresh buffer; moves take over the source's buffer,
 * and operator+ fills its result directly. FromUtf8 gathers code units in a temporary string
 * before making the WideString, while ToUtf8 joins surrogate pairs and passes code points to
 * AppendUtf8. buffer_ and length_ must change together, since Text() looks only at the buffer and
 * View() uses both.
 */
#include "common/wide_string.h"

#include <cstring>

namespace {

size_t TextLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; ToUtf8 replaces lone surrogates
// before calling.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits go in the lead byte, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

WideString::WideString(const char16_t* text) {
  if (text != nullptr) Assign(text, TextLength(text));
}

// Zero units inside the view are kept, whereas the pointer constructor stops at the first one.
WideString::WideString(std::u16string_view text) { Assign(text.data(), text.size()); }

WideString::WideString(const WideString& other) { Assign(other.Text(), other.length_); }

WideString::WideString(WideString&& other) noexcept : buffer_(std::move(other.buffer_)), length_(other.length_) {
  // The buffer has moved away, so the length must drop to 0 or View() would span units that are
  // gone.
  other.length_ = 0;
}

WideString& WideString::operator=(const WideString& other) {
  if (this != &other) Assign(other.Text(), other.length_);
  return *this;
}

WideString& WideString::operator=(WideString&& other) noexcept {
  buffer_ = std::move(other.buffer_);
  length_ = other.length_;
  other.length_ = 0;
  return *this;
}

WideString& WideString::operator=(const char16_t* text) {
  if (text == nullptr) {
    Assign(nullptr, 0);
  } else {
    Assign(text, TextLength(text));
  }
  return *this;
}

// If the allocation throws, the old text and length are still in place, because members change
// only after the copy.
void WideString::Assign(const char16_t* text, size_t length) {
  if (length == 0) {
    buffer_.reset();
    length_ = 0;
    return;
  }
  // Copy first: text may point into our own buffer.
  auto fresh = std::make_unique<char16_t[]>(length + 1);
  std::memcpy(fresh.get(), text, length * sizeof(char16_t));
  fresh[length] = 0;
  buffer_ = std::move(fresh);
  length_ = length;
}

// The sum is complete before the move assignment replaces this string, so appending a string to
// itself works.
WideString& WideString::operator+=(const WideString& tail) { return *this = *this + tail; }

WideString& WideString::operator+=(const char16_t* tail) { return *this = *this + WideString(tail); }

WideString operator+(const WideString& a, const WideString& b) {
  WideString out;
  const size_t length = a.length_ + b.length_;
  // Returns before allocating, so an empty sum holds no buffer.
  if (length == 0) return out;
  out.buffer_ = std::make_unique<char16_t[]>(length + 1);
  if (a.length_ > 0) std::memcpy(out.buffer_.get(), a.Text(), a.length_ * sizeof(char16_t));
  if (b.length_ > 0) std::memcpy(out.buffer_.get() + a.length_, b.Text(), b.length_ * sizeof(char16_t));
  out.buffer_[length] = 0;
  out.length_ = length;
  return out;
}

void WideString::Shorten(size_t n) {
  // Catching n >= length_ first keeps the subtraction below from wrapping around. Shorten(2) on
  // "abc" keeps 1 unit, "a".
  if (n >= length_) {
    Assign(nullptr, 0);
  } else if (n > 0) {
    Assign(Text(), length_ - n);
  }
}

bool WideString::EqualsIgnoreCase(std::u16string_view other) const { return CompareIgnoreCase(View(), other) == 0; }

WideString WideString::FromUtf8(std::string_view utf8) {
  std::u16string out;
  // Enough for the whole result: a sequence never yields more units than it has bytes (4 bytes
  // give 2 units).
  out.reserve(utf8.size());
  size_t i = 0;
  const size_t n = utf8.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
  while (i < n) {
    const unsigned char b0 = byte(i);
    char32_t c = 0xFFFD;
    size_t need = 0;
    // The smallest value that needs this sequence length. C0 AF decodes to 0x2F, below 0x80, so
    // the overlong form becomes U+FFFD.
    char32_t min = 0;
    if (b0 < 0x80) {
      c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      need = 1, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      need = 2, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      need = 3, c = b0 & 0x07, min = 0x10000;
    }
    // The lead byte is consumed even when invalid, so each pass advances and the loop ends.
    ++i;
    if (b0 >= 0x80 && need == 0) {
      c = 0xFFFD;  // stray continuation or invalid lead byte
    } else if (need > 0) {
      size_t got = 0;
      // Stops in front of a byte that is not a continuation, leaving it for the next pass: E2 41
      // gives U+FFFD, then "A".
      while (got < need && i < n && (byte(i) & 0xC0) == 0x80) {
        c = (c << 6) | (byte(i) & 0x3F);
        ++i, ++got;
      }
      if (got < need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    }
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return WideString(std::u16string_view(out));
}

std::string WideString::ToUtf8() const {
  std::string out;
  out.reserve(length_);
  for (size_t i = 0; i < length_; ++i) {
    char32_t c = buffer_[i];
    // The i + 1 test keeps a high surrogate at the very end from looking past the text; it falls
    // to the next branch as unpaired.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length_ && buffer_[i + 1] >= 0xDC00 && buffer_[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (buffer_[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // 0xD7 is the multiplication sign, which has no lower case although it sits among the capitals.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

int CompareIgnoreCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = FoldCase(a[i]);
    const char16_t y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal shared parts the shorter text sorts first: "ab" against "ABC" gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
