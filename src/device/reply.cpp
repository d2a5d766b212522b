/*
 * Builds the reply frame for a decoded request: it copies the request's address and command, fills
 * in the response code, device status and data from the content, and encodes the frame.
 */
#include "device/reply.h"

namespace device {

hart::Bytes EncodeReply(const hart::Frame& request, std::span<const std::uint8_t> request_bytes,
                        ReplyContent content, int preambles) {
  hart::Frame reply;
  reply.reply = true;
  reply.address = request.address;
  reply.command = request.command;
  reply.response_code = content.response_code;
  reply.device_status = content.device_status;
  reply.data = std::move(content.data);
  // A request that starts with a 0xFF byte came with preambles, so the reply is encoded with the
  // device's count; otherwise it gets none.
  const bool had_preambles = !request_bytes.empty() && request_bytes[0] == 0xFF;
  return hart::Encode(reply, had_preambles ? preambles : 0);
}

}  // namespace device
