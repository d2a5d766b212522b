// The HART frame decoder: any bytes either decode or are refused with a
// FrameError; a decoded frame encodes to bytes that decode to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/hart.h"

namespace {

bool Same(const hart::Frame& a, const hart::Frame& b) {
  return a.reply == b.reply && a.address.Encode() == b.address.Encode() && a.command == b.command &&
         a.response_code == b.response_code && a.device_status == b.device_status &&
         a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hart::Frame frame;
  try {
    frame = hart::Decode(std::span(data, size));
  } catch (const hart::FrameError&) {
    return 0;
  }
  const hart::Bytes again = hart::Encode(frame, 0);
  if (!Same(hart::Decode(again), frame)) std::abort();
  return 0;
}
