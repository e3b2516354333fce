// Which stream class decodes a file: chosen by the text after the last "." of
// its path, ignoring case, as a deck's track chooses it.
//
// Thread: any.
#pragma once

#include <memory>
#include <string_view>

#include "streams/audio_stream.h"

namespace streams {

enum class StreamKind { None, Mp3, Aac, Wav, Aiff };

// Returns: None for a path without "." or with another extension. The types:
// "mp3", "aac", "wav", "aiff" and "aif".
StreamKind StreamKindForPath(std::u16string_view path);
// Lower-case name of the kind ("wav", "mp3", "aac", "aiff"; "" for None).
const char* StreamKindName(StreamKind kind);
// Returns: a new stream of the kind, or null for None.
std::unique_ptr<AudioStream> CreateStream(StreamKind kind);

}  // namespace streams
