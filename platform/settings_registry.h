// The device's settings registry: named string values grouped under keys
// ("HARDWARE\DEVICEMAP\TOUCH"), for the drivers outside the console (the
// touch driver reads its calibration from it). It lives under the device root
// in "\Registry\": a folder per key, one file per value holding its text in
// UTF-8. The same store serves the device and a headless run.
//
// A value file is outside input: one that is missing, unreadable or longer
// than kMaxValueBytes reads as no value. Writes never leave half a value: the
// text goes to a temporary file beside it, is flushed and replaces the old
// file in one rename.
//
// Thread: any; each call opens and closes what it needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/wide_string.h"

namespace platform {

constexpr std::u16string_view kRegistryFolder = u"\\Registry\\";
constexpr size_t kMaxValueBytes = 4096;

// Returns: the device folder of `key`, or nullopt for a key that is empty, has
// an empty, "." or ".." part, or a "/".
std::optional<WideString> RegistryKeyFolder(std::u16string_view key);

// Creates the key with every key above it. Returns: true when it exists afterwards.
bool CreateRegistryKey(std::u16string_view key);
bool RegistryKeyExists(std::u16string_view key);

// Returns: the value's text; nullopt when the key or value is missing or the
// value cannot be read whole.
std::optional<WideString> ReadRegistryValue(std::u16string_view key, std::u16string_view name);
// Writes the value into an existing key. Returns: false (the old value kept)
// when the key is missing, the name is not a plain name or the write fails.
bool WriteRegistryValue(std::u16string_view key, std::u16string_view name, std::u16string_view text);

}  // namespace platform
