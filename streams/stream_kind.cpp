#include "streams/stream_kind.h"

#include "common/wide_string.h"
#include "streams/aac_stream.h"
#include "streams/aiff_stream.h"
#include "streams/mp3_stream.h"
#include "streams/wav_stream.h"

namespace streams {

StreamKind StreamKindForPath(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return StreamKind::None;
  const std::u16string_view extension = path.substr(dot + 1);
  if (CompareIgnoreCase(extension, u"MP3") == 0) return StreamKind::Mp3;
  if (CompareIgnoreCase(extension, u"AAC") == 0) return StreamKind::Aac;
  if (CompareIgnoreCase(extension, u"WAV") == 0) return StreamKind::Wav;
  if (CompareIgnoreCase(extension, u"AIFF") == 0) return StreamKind::Aiff;
  return StreamKind::None;
}

const char* StreamKindName(StreamKind kind) {
  switch (kind) {
    case StreamKind::Mp3: return "mp3";
    case StreamKind::Aac: return "aac";
    case StreamKind::Wav: return "wav";
    case StreamKind::Aiff: return "aiff";
    case StreamKind::None: break;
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
