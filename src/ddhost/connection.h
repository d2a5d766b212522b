// The device ddhost talks to, behind the master's link.
#pragma once

#include <memory>
#include <string>

#include "device/simulated_meter.h"
#include "hartip/client.h"
#include "kernel/master.h"

namespace ddhost {

// A link to a simulated meter in this process; a tenth of a second passes
// on the meter with every exchange.
class MeterLink final : public kernel::Link {
 public:
  explicit MeterLink(device::SimulatedMeter& meter) : meter_(meter) {}
  std::optional<hart::Bytes> Transact(const hart::Bytes& request) override;

 private:
  device::SimulatedMeter& meter_;
};

// The built-in simulated device `name` names: "sim" (the meter) or
// "sim:hart7" (a HART 7 pressure transmitter of another maker), with a line
// saying what it is. Throws std::invalid_argument for any other name.
struct SimulatedDevice {
  std::unique_ptr<device::Device> device;
  std::string description;
};
SimulatedDevice MakeSimulatedDevice(const std::string& name);

// From now on every link Connect makes writes the frames it exchanges to the
// pcap file `path` (--capture). Throws std::runtime_error when the file
// cannot be written.
void CaptureTo(const std::string& path);

// A link to the device named by --device: "sim" or "sim:hart7" (a built-in
// simulated device, in process) or "hartip://HOST[:PORT][?udp]" (a HART-IP
// server).
// Throws std::invalid_argument for anything else.
// `hartip_options` are the client's for a HART-IP device (the URL's own
// options override them).
std::unique_ptr<kernel::Link> Connect(const std::string& device,
                                      hartip::ClientOptions hartip_options = {});

}  // namespace ddhost
