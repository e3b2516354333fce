// WideString: a counted UTF-16 string with value semantics, used for every path,
// name and label. The buffer holds exactly length + 1 code units (terminated);
// an empty string holds no buffer at all. Every change allocates a buffer of the
// exact new size and copies, so a string never carries slack.
//
// Thread: a WideString is a plain value; share copies, not references.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class WideString {
 public:
  WideString() = default;
  // A null text gives an empty string.
  WideString(const char16_t* text);  // NOLINT(google-explicit-constructor): texts convert freely
  WideString(std::u16string_view text);
  WideString(const WideString& other);
  WideString(WideString&& other) noexcept;
  ~WideString() = default;

  WideString& operator=(const WideString& other);
  WideString& operator=(WideString&& other) noexcept;
  WideString& operator=(const char16_t* text);

  WideString& operator+=(const WideString& tail);
  WideString& operator+=(const char16_t* tail);
  friend WideString operator+(const WideString& a, const WideString& b);

  // Removes the last n code units; more than the length empties the string.
  void Shorten(size_t n);

  size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  // Always a terminated text, "" when empty.
  const char16_t* Text() const { return buffer_ ? buffer_.get() : u""; }
  std::u16string_view View() const { return {Text(), length_}; }
  char16_t operator[](size_t i) const { return buffer_[i]; }

  // Comparisons are the callers' choice: exact or ignoring case.
  bool Equals(std::u16string_view other) const { return View() == other; }
  bool EqualsIgnoreCase(std::u16string_view other) const;

  // UTF-8 conversion for the platform layer. Malformed input and unpaired
  // surrogates become U+FFFD; nothing is dropped silently.
  static WideString FromUtf8(std::string_view utf8);
  std::string ToUtf8() const;

 private:
  void Assign(const char16_t* text, size_t length);

  std::unique_ptr<char16_t[]> buffer_;
  size_t length_ = 0;
};

inline bool operator==(const WideString& a, const WideString& b) { return a.View() == b.View(); }

// Simple case folding for ASCII and Latin-1 letters, enough for file names and
// extensions; other code units compare exactly.
char16_t FoldCase(char16_t c);
int CompareIgnoreCase(std::u16string_view a, std::u16string_view b);
