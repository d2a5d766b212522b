// The HART-IP message decoder and the bodies decoded from it: any bytes either
// decode or are refused with a HartIpError; a decoded message encodes to the
// very bytes it came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "hartip/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  hartip::Message m;
  try {
    m = hartip::Decode(bytes);
  } catch (const hartip::HartIpError&) {
    return 0;
  }
  const hartip::Bytes again = hartip::Encode(m);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  (void)hartip::MessageIdName(m.header.id);
  (void)hartip::StatusText(m.header.status);
  try {
    (void)hartip::DecodeSessionInitiate(m.body);
  } catch (const hartip::HartIpError&) {
  }
  try {
    (void)hartip::DecodePdu(m);
  } catch (const hartip::HartIpError&) {
  }
  return 0;
}
