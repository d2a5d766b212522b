// A device reached in process: each request goes straight to its Transact,
// and the exchanges are counted.
#pragma once

#include "device/device.h"
#include "protocol/frame_exchange.h"

namespace tvx::testing {

class DirectLink final : public hart::FrameExchange {
 public:
  explicit DirectLink(device::Device& device) : device_(device) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    ++exchanges;
    return device_.Transact(request);
  }
  int exchanges = 0;

 private:
  device::Device& device_;
};

}  // namespace tvx::testing
