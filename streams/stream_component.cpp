#include "streams/stream_component.h"

#include <exception>
#include <mutex>

#include "platform/debug_log.h"

namespace streams {
namespace {

// A format must not fault on a damaged file; if one does anyway, the console
// keeps playing and the fault is logged once here.
template <typename Call>
void CatchFault(const char* what, Call&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    platform::DebugLine(platform::LogLevel::Error, "stream: %s failed: %s", what, e.what());
  } catch (...) {
    platform::DebugLine(platform::LogLevel::Error, "stream: %s failed", what);
  }
}

}  // namespace

void StreamComponent::Reset() {
  LockedStop();
  busy = 0;
}

void StreamComponent::LockedStart() {
  std::lock_guard<platform::RecursiveLock> guard(lock);
  CatchFault("Start", [&] { Start(); });
}

void StreamComponent::LockedGetData(const uint8_t*& data, uint32_t& size) {
  std::lock_guard<platform::RecursiveLock> guard(lock);
  CatchFault("GetData", [&] { GetData(data, size); });
}

void StreamComponent::LockedStop() {
  std::lock_guard<platform::RecursiveLock> guard(lock);
  CatchFault("Stop", [&] { Stop(); });
}

void InputComponent::SetInputStream(ByteStream* stream) {
  ownedInput.reset();
  input = stream;
  inputAssigned = stream != nullptr ? 1 : 0;
}

}  // namespace streams
