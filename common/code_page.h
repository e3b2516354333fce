// The 8-bit "system code page" of tags and playlists.
//
// Tag and playlist bytes carry no encoding of their own. Here they are read as
// UTF-8 when the whole text is valid UTF-8 (what Linux taggers and playlist
// writers produce), otherwise as Windows-1252 (what old taggers wrote: an end
// tag's "Beyonc\xE9" is not valid UTF-8 and reads as "Beyoncé"). Plain ASCII is
// the same either way. Every byte string converts; nothing is dropped.
//
// Thread: any; no state.
#pragma once

#include <string_view>

#include "common/wide_string.h"

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);
// The text of `bytes` in the system code page (all of them, zero bytes included).
WideString FromSystemCodePage(std::string_view bytes);
// The same, cut at the first zero byte (a terminated field).
WideString FromSystemCodePageTerminated(std::string_view bytes);
