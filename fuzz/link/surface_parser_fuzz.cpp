// Any bytes from the line: the parser must stay inside the batch and post
// exactly the controls that stand framed in it, in order, values in -127..127.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/protocol.h"
#include "link/surface_parser.h"

namespace {

class CheckingPoster : public MessagePoster {
 public:
  CheckingPoster(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void Post(uint32_t id, int64_t wParam, int64_t lParam) override {
    if (id != WM_SURFACE_CONTROL || wParam < 0 || wParam > 255 || lParam < -127 || lParam > 127) abort();
    // The first framed window after the previous frame must be this control.
    while (at_ + 4 <= size_ && !(data_[at_] == 0x55 && data_[at_ + 3] == 0xFF)) ++at_;
    if (at_ + 4 > size_ || data_[at_ + 1] != wParam || surface::DecodeValue(data_[at_ + 2]) != lParam) abort();
    at_ += 4;
  }
  // After the batch no framed window may be left unposted.
  void Finish() const {
    for (size_t i = at_; i + 4 <= size_; ++i) {
      if (data_[i] == 0x55 && data_[i + 3] == 0xFF) abort();
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckingPoster poster(data, size);
  surface::ParseSurfaceBytes(data, static_cast<uint32_t>(size), &poster);
  poster.Finish();
  return 0;
}
