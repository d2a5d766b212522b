// The simulated meter as --device (of any command, serve included) names it:
// sim[?device-id=N][&tag=TEXT][&refuse-write=N:CODE][&silence-write=N][&refuse=CMD:CODE]
// and the simulated gateway:
// sim:gateway?meters=N[&kind=flowmeter|hart7|mixed][&first-id=N][&silent=I[,I...]]
// (first-id: the gateway's device id, its sub-devices' follow; silent: the
// sub-devices that answer nothing)
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/gateway.h"
#include "device/simulated_meter.h"

namespace ddhost {

struct SimOptions {
  device::MeterIdentity identity;
  int fault_write = 0;  // the Nth configuration write gets the fault (0: none)
  std::optional<std::uint8_t> fault_write_code;  // refused with this code; none: no answer
  std::optional<std::pair<std::uint8_t, std::uint8_t>> refuse;  // command, response code
};

// True for "sim" and "sim?...".
bool IsSimUrl(const std::string& device);
// Throws std::invalid_argument naming the option that is wrong.
SimOptions ParseSimUrl(const std::string& device);
// A meter with those options applied.
std::unique_ptr<device::SimulatedMeter> MakeMeter(const SimOptions& options);

// True for "sim:gateway" and "sim:gateway?...".
bool IsGatewayUrl(const std::string& device);
struct GatewaySim {
  device::GatewayOptions options;
  std::vector<int> silent;  // sub-devices that answer nothing
  std::string description;  // "a gateway with 20 simulated meters (device ids ...)"
};
// Throws std::invalid_argument naming the option that is wrong (meters is
// required, 1 to 4096).
GatewaySim ParseGatewayUrl(const std::string& device);
// The URL of a gateway of `meters` sub-devices of `kind` (as --device-kind
// names it), its device id `first_id` (0: the default) and the sub-devices
// `silent` ("3,7"; empty: none).
std::string GatewayUrl(int meters, const std::string& kind, std::uint32_t first_id = 0,
                       const std::string& silent = "");
// A gateway's device id as first-id and --first-device-id take it: decimal or
// 0x and hex digits, 1 to 0xFFFFFF. Throws std::invalid_argument.
std::uint32_t ParseFirstDeviceId(const std::string& text);
// A gateway device id no other process of this machine is likely to use for
// as many sub-devices: from the process id, in steps of 4097.
std::uint32_t ProcessGatewayId();

}  // namespace ddhost
