/*
 * Turns a path into a decoder in two steps: the extension selects a kind from one table, then the
 * kind selects the stream class to construct. A new kind needs both a table row and a case in
 * CreateStream; with the row alone its files are recognised but get a null stream.
 */
#include "streams/stream_kind.h"

#include "common/wide_string.h"
#include "streams/aac_stream.h"
#include "streams/aiff_stream.h"
#include "streams/mp3_stream.h"
#include "streams/wav_stream.h"

namespace streams {

namespace {

// The one list of playable file types: the extension a path must end in (any
// case) and the kind's short name.
struct PlayableType {
  StreamKind kind;
  const char16_t* extension;
  const char* name;
};
// Aiff has two rows, so both must carry the same name: StreamKindName returns the first match.
constexpr PlayableType kPlayableTypes[] = {
    {StreamKind::Mp3, u"MP3", "mp3"},    {StreamKind::Aac, u"AAC", "aac"},   {StreamKind::Wav, u"WAV", "wav"},
    {StreamKind::Aiff, u"AIFF", "aiff"}, {StreamKind::Aiff, u"AIF", "aiff"},
};

}  // namespace

StreamKind StreamKindForPath(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return StreamKind::None;
  // The last dot may sit in a folder name: "a.b/song" gives "b/song", which matches no row and
  // ends as None.
  const std::u16string_view extension = path.substr(dot + 1);
  for (const PlayableType& t : kPlayableTypes) {
    if (CompareIgnoreCase(extension, t.extension) == 0) return t.kind;
  }
  return StreamKind::None;
}

const char* StreamKindName(StreamKind kind) {
  for (const PlayableType& t : kPlayableTypes) {
    if (t.kind == kind) return t.name;
  }
  return "";
}

std::unique_ptr<AudioStream> CreateStream(StreamKind kind) {
  switch (kind) {
    case StreamKind::Wav: return std::make_unique<WavStream>();
    case StreamKind::Aiff: return std::make_unique<AiffStream>();
    case StreamKind::Mp3: return std::make_unique<Mp3Stream>();
    case StreamKind::Aac: return std::make_unique<AacStream>();
    default: return nullptr;
  }
}

}  // namespace streams
