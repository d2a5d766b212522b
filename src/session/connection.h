// The device ddhost talks to, behind the master's link.
#pragma once

#include <memory>
#include <string>

#include "device/device.h"
#include "hartip/client.h"
#include "protocol/frame_exchange.h"

namespace ddhost {

// Seconds that pass on the in-process simulated meter with every exchange.
constexpr double kMeterStep = 0.1;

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
std::unique_ptr<hart::FrameExchange> Connect(const std::string& device,
                                      hartip::ClientOptions hartip_options = {});

}  // namespace ddhost
