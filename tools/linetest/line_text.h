// How text in the dialog's edits and bytes on the line map to each other.
// The edits hold UTF-8 (GTK's text); the line carries 8-bit bytes.
//   - Received: each byte is the character of the same value (U+0001 to
//     U+00FF, so 0xE9 is "é"); a zero byte adds nothing.
//   - Sent: each UTF-16 code unit of the text gives its low 8 bits; a line
//     break goes out as CR LF (13, 10), as typed line breaks did on the
//     original board's edit control.
//
// The receive area keeps the newest text only: past kReceiveLimitChars
// characters the oldest are dropped down to kReceiveKeepChars, so hours of
// traffic neither exhaust memory nor make the edit too slow to scroll, and
// the trim happens once per 16 Ki characters rather than on every byte.
//
// Thread: any (pure functions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linetest {

inline constexpr size_t kReceiveLimitChars = 65536;
inline constexpr size_t kReceiveKeepChars = kReceiveLimitChars - 16384;

// Appends the characters of `count` received bytes to *utf8.
void AppendReceived(const uint8_t* bytes, size_t count, std::string* utf8);

// Returns: the bytes that sending `utf8` puts on the line. Malformed UTF-8
// counts as U+FFFD per bad byte.
std::vector<uint8_t> EncodeForSend(std::string_view utf8);

// Returns: how many of the oldest characters to drop from a receive area
// that holds `chars` characters (0 while within the limit).
size_t ExcessReceived(size_t chars);

}  // namespace linetest
