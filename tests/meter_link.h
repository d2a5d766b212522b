// A link to an in-process simulated meter that keeps the last frames, for
// the tests that drive the master against the meter.
#pragma once

#include "device/simulated_meter.h"
#include "kernel/master.h"

namespace tvx::testing {

class MeterLink final : public kernel::Link {
 public:
  explicit MeterLink(device::SimulatedMeter& meter) : meter_(meter) {}
  std::optional<hart::Bytes> Transact(const hart::Bytes& request) override {
    last_request = request;
    auto reply = meter_.Transact(request);
    if (reply) last_reply = *reply;
    return reply;
  }
  hart::Bytes last_request;
  hart::Bytes last_reply;

 private:
  device::SimulatedMeter& meter_;
};

}  // namespace tvx::testing
