#include "ddhost/connection.h"

#include <fmt/format.h>

#include <stdexcept>

#include "device/simulated_meter.h"

namespace ddhost {
namespace {

class SimulatorLink final : public kernel::Link {
 public:
  std::optional<hart::Bytes> Transact(const hart::Bytes& request) override {
    meter_.Advance(0.1);  // time passes between exchanges
    return meter_.Transact(request);
  }

 private:
  device::SimulatedMeter meter_;
};

}  // namespace

std::unique_ptr<kernel::Link> Connect(const std::string& device) {
  if (device.empty() || device == "sim") return std::make_unique<SimulatorLink>();
  throw std::invalid_argument(
      fmt::format("unknown device '{}': use sim (the built-in simulated meter)", device));
}

}  // namespace ddhost
