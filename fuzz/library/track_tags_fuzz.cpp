// Track tags from hostile file bytes: any end tag, leading tag, frame sizes and
// pictures end in texts and "picture or none", never a read past the bytes.
#include <cstddef>
#include <cstdint>

#include "library/track_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const library::TrackTags tags = library::ReadTagsFromBytes(data, size);
  const WideString title = tags.Title(u"fallback");
  const WideString artist = tags.Artist();
  if (!tags.hasEndTag && tags.title.form == library::TagText::Form::None && !title.Equals(u"fallback")) {
    __builtin_trap();
  }
  if (tags.title.form == library::TagText::Form::Ansi && tags.title.bytes.size() >= size) __builtin_trap();
  (void)artist;
  return 0;
}
