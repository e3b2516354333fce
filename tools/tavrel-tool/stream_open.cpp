/*
 * Opens an audio file as a stream and reports its format. OpenLikeTrack turns a host path into a
 * device path and hands over to OpenOnDevice, which creates the stream, starts it and reads its
 * figures. Both report failure through the error text in the result, which StreamJsonMembers and
 * StreamText then print.
 */
#include "tools/tavrel-tool/stream_open.h"

#include <cstdio>

#include "common/wide_string.h"
#include "tools/tavrel-tool/subcommands.h"
#include "tools/tavrel-tool/track_files.h"

namespace {
constexpr char kNotPlayable[] = "not a playable file type (MP3, AAC, WAV, AIFF or AIF)";
}  // namespace

OpenedStream OpenLikeTrack(const std::string& hostPath) {
  OpenedStream o;
  // Checked on the host path first, so a file of the wrong type is refused before the device root
  // is changed.
  o.kind = streams::StreamKindForPath(WideString::FromUtf8(hostPath).View());
  if (o.kind == streams::StreamKind::None) {
    o.error = kNotPlayable;
    return o;
  }
  const WideString devicePath = DevicePathForHostFile(hostPath, &o.error);
  if (devicePath.Empty()) return o;
  return OpenOnDevice(devicePath);
}

OpenedStream OpenOnDevice(const WideString& devicePath) {
  OpenedStream o;
  o.kind = streams::StreamKindForPath(devicePath.View());
  if (o.kind == streams::StreamKind::None) {
    o.error = kNotPlayable;
    return o;
  }
  o.stream = streams::CreateStream(o.kind);
  streams::AudioStream& s = *o.stream;
  s.SetFileName(devicePath.View());
  s.LockedStart();
  o.channels = s.GetChannels();
  o.bitsPerSample = s.GetBitsPerSample();
  o.sampleRate = s.GetSampleRate();
  o.durationMs = s.GetDurationMs();
  o.valid = s.IsValid();
  // The stream and its figures stay in the result, so a file that was opened but is not valid can
  // still be described.
  if (!o.valid) o.error = "the file cannot be decoded";
  return o;
}

std::string StreamJsonMembers(const std::string& hostPath, const OpenedStream& o) {
  std::string json =
      "\"file\": " + JsonString(hostPath) + ", \"valid\": " + (o.valid ? "true" : "false") + ", \"format\": ";
  json += o.kind == streams::StreamKind::None ? "null" : JsonString(streams::StreamKindName(o.kind));
  json += ", \"sampleRate\": " + std::to_string(o.sampleRate) + ", \"channels\": " + std::to_string(o.channels) +
          ", \"bitsPerSample\": " + std::to_string(o.bitsPerSample) +
          ", \"durationMs\": " + std::to_string(o.durationMs);
  if (!o.error.empty()) json += ", \"error\": " + JsonString(o.error);
  return json;
}

std::string StreamText(const std::string& hostPath, const OpenedStream& o) {
  std::string text = hostPath + "\n";
  // No stream means the file was refused before opening, so there are no figures to print; an
  // invalid but opened file goes on below with its reason.
  if (!o.stream) return text + "  refused: " + o.error + "\n";
  text += std::string("  format: ") + streams::StreamKindName(o.kind) + "\n";
  text += std::string("  valid: ") + (o.valid ? "yes" : "no") + (o.valid ? "" : " (" + o.error + ")") + "\n";
  text += "  sample rate: " + std::to_string(o.sampleRate) + " Hz\n";
  text += "  channels: " + std::to_string(o.channels) + "\n";
  text += "  bits per sample: " + std::to_string(o.bitsPerSample) + "\n";
  text += "  duration: " + std::to_string(o.durationMs) + " ms\n";
  return text;
}
