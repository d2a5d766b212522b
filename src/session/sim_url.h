// The simulated meter as --device (of any command, serve included) names it:
// sim[?device-id=N][&tag=TEXT][&refuse-write=N:CODE][&silence-write=N][&refuse=CMD:CODE]
#pragma once

#include <memory>
#include <optional>
#include <string>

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

}  // namespace ddhost
