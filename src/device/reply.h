// How a simulated device answers a request frame: the reply goes to the
// address the request named, carries its command, and has the device's
// preambles in front only when the request came with preambles (a request
// over HART-IP has none, and neither has its reply).
#pragma once

#include <cstdint>
#include <span>

#include "protocol/hart.h"

namespace device {

struct ReplyContent {
  std::uint8_t response_code = 0;
  std::uint8_t device_status = 0;
  hart::Bytes data;
};

hart::Bytes EncodeReply(const hart::Frame& request, std::span<const std::uint8_t> request_bytes,
                        ReplyContent content, int preambles);

}  // namespace device
