#include "ddhost/connection.h"

#include <fmt/format.h>

#include <stdexcept>

#include "device/simulated_meter.h"
#include "hartip/client.h"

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
  if (hartip::IsHartIpUrl(device)) return std::make_unique<hartip::Client>(device);
  throw std::invalid_argument(fmt::format(
      "unknown device '{}': use sim (the built-in simulated meter) or hartip://HOST[:PORT][?udp]",
      device));
}

}  // namespace ddhost
