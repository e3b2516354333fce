// The track settings file from hostile bytes: whatever loads, the store writes a
// text that loads back into the same records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "library/track_settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  TrackSettingsStore store;  // no device root here: nothing to load from a file
  store.LoadText(text);
  const std::u16string saved = store.Text();
  TrackSettingsStore again;
  again.LoadText(saved);
  if (again.Count() != store.Count() || again.Text() != saved) __builtin_trap();
  return 0;
}
