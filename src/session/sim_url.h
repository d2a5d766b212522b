// The simulated meter as --device (of any command, serve included) names it:
// sim[?device-id=N][&tag=TEXT][&refuse-write=N:CODE][&silence-write=N][&refuse=CMD:CODE]
// and the simulated gateway: sim:gateway?meters=N[&kind=flowmeter|hart7|mixed]
#pragma once

#include <memory>
#include <optional>
#include <string>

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
  std::string description;  // "a gateway with 20 simulated meters"
};
// Throws std::invalid_argument naming the option that is wrong (meters is
// required, 1 to 4096).
GatewaySim ParseGatewayUrl(const std::string& device);
// The URL of a gateway of `meters` sub-devices of `kind` (as --device-kind
// names it).
std::string GatewayUrl(int meters, const std::string& kind);

}  // namespace ddhost
