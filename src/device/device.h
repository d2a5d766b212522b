// A HART field device as the host's transports reach it: request frame in,
// reply frame out (or no answer).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/hart.h"

namespace device {

class Device {
 public:
  virtual ~Device() = default;
  // Answers one request frame (with or without preambles); nothing when the
  // device does not answer (a frame for another address, a corrupt frame, or
  // an injected silence).
  virtual std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) = 0;
};

}  // namespace device
