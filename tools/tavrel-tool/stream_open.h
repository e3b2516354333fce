// Opens an audio file for `info` and `decode` the way a deck's track does:
// the stream class by extension, then SetFileName, LockedStart, the four
// getters and IsValid, in that order.
#pragma once

#include <memory>
#include <string>

#include "common/wide_string.h"
#include "streams/audio_stream.h"
#include "streams/stream_kind.h"

struct OpenedStream {
  streams::StreamKind kind = streams::StreamKind::None;
  std::unique_ptr<streams::AudioStream> stream;  // null when refused before opening
  bool valid = false;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  uint32_t sampleRate = 0;
  uint32_t durationMs = 0;
  std::string error;  // why the file was refused, when it was
};

// The host file is reached through a device root at its folder, so the stream
// opens it exactly as the console opens a file on its storage.
OpenedStream OpenLikeTrack(const std::string& hostPath);
// The same for a path on the device root already set (any thread: it sets
// nothing shared).
OpenedStream OpenOnDevice(const WideString& devicePath);

// The stream's format as one JSON object's members (no braces), and as text.
std::string StreamJsonMembers(const std::string& hostPath, const OpenedStream& opened);
std::string StreamText(const std::string& hostPath, const OpenedStream& opened);
