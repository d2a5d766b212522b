// Which device answers on a link, and which component describes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "protocol/frame_exchange.h"
#include "session/options.h"

namespace ddhost {

class Session;

// Identifies the device on `link` with the universal commands of its
// revision and picks the component that describes it (registry, --component,
// the library built next to ddhost); `generic` tells that none does and only
// universal commands may be sent (the session returned then only lends its
// tables).
std::unique_ptr<Session> ChooseComponent(const Options& options, hart::FrameExchange& link,
                                         bool& generic);

// A device that answered command 0 at a polling address.
struct Found {
  int polling = 0;
  int universal_revision = 0;
  std::uint16_t manufacturer = 0;  // HART 7: 16-bit code; device type: expanded
  std::uint16_t device_type = 0;
  std::uint8_t device_revision = 0;
  std::uint32_t device_id = 0;
};
// Command 0 to one polling address; the identity when a device answers.
std::optional<Found> Poll(hart::FrameExchange& link, int polling);

}  // namespace ddhost
