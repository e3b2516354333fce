#include "streams/stream_component.h"

#include <exception>
#include <mutex>

#include "platform/debug_log.h"

namespace streams {
namespace {

// A format must not fault on a damaged file; if one does anyway, the console
// keeps playing and the fault is logged once here.
template <typename Call>
bool CatchFault(const char* what, Call&& call) {
  try {
    call();
    return false;
  } catch (const std::exception& e) {
    platform::DebugLine(platform::LogLevel::Error, "stream: %s failed: %s", what, e.what());
  } catch (...) {
    platform::DebugLine(platform::LogLevel::Error, "stream: %s failed", what);
  }
  return true;
}

}  // namespace

void StreamComponent::Reset() {
  LockedStop();
  busy = 0;
}

void StreamComponent::LockedStart() {
  std::lock_guard<platform::RecursiveLock> guard(lock);
  if (CatchFault("Start", [&] { Start(); })) OnFault();
}

void StreamComponent::LockedGetData(const uint8_t*& data, uint32_t& size) {
  std::lock_guard<platform::RecursiveLock> guard(lock);
  if (CatchFault("GetData", [&] { GetData(data, size); })) OnFault();
}

void StreamComponent::LockedStop() {
  std::lock_guard<platform::RecursiveLock> guard(lock);
  if (CatchFault("Stop", [&] { Stop(); })) OnFault();
}

void InputComponent::SetInputStream(ByteStream* stream) {
  ownedInput.reset();
  input = stream;
  inputAssigned = stream != nullptr ? 1 : 0;
}

}  // namespace streams
