// A link to a device in this process, for a host that talks to a simulated
// device without a transport in between: before each exchange `step` seconds
// pass on the device, as they would between two requests on a real loop.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "device/device.h"

namespace device {

class MeterLink final : public hart::FrameExchange {
 public:
  explicit MeterLink(Device& device, double step_seconds = 0)
      : device_(device), step_(step_seconds) {}
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override {
    if (step_ > 0) device_.Advance(step_);
    return device_.Transact(request);
  }
  int Preambles() const override { return device_.Preambles(); }

 private:
  Device& device_;
  double step_;
};

}  // namespace device
