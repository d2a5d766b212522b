// The HART-IP message decoder and the bodies decoded from it: any bytes either
// decode or are refused with a HartIpError; a decoded message encodes to the
// very bytes it came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "hartip/bodies.h"
#include "hartip/key_store.h"
#include "hartip/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // A client key request (command 542's data) is taken or refused with a
  // response code; a taken one encodes to the bytes it came from (from the
  // key length on: options and the reserved byte are not kept).
  const auto key = hartip::CheckWritePsk(bytes);
  if (key.response_code == 0) {
    const hartip::Bytes again = hartip::EncodeWritePsk(key.psk);
    if (!std::equal(again.begin() + 2, again.end(), bytes.begin() + 2)) std::abort();
  }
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
  // The bodies of the direct PDU and the audit log: what decodes encodes to
  // the same bytes.
  try {
    const auto commands = hartip::DecodeDirectRequest(m.body);
    const hartip::Bytes again_request = hartip::EncodeDirectRequest(commands);
    // The two status bytes a request carries are sent as 0.
    if (again_request.size() != m.body.size() ||
        !std::equal(again_request.begin() + 2, again_request.end(), m.body.begin() + 2)) {
      std::abort();
    }
  } catch (const hartip::HartIpError&) {
  }
  try {
    const auto reply = hartip::DecodeDirectReply(m.body);
    if (hartip::EncodeDirectReply(reply) != m.body) std::abort();
  } catch (const hartip::HartIpError&) {
  }
  try {
    const auto log = hartip::DecodeAuditLog(m.body);
    const hartip::Bytes again_log = hartip::EncodeAuditLog(log);
    if (!std::equal(again_log.begin(), again_log.end(), m.body.begin())) std::abort();
  } catch (const hartip::HartIpError&) {
  }
  return 0;
}
