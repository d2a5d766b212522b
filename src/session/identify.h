// Which device answers on a link, and which component describes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kernel/component_library.h"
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

// The component that describes a device of this identity, as ChooseComponent
// picks it: a registered one (unless --component names a library), else
// `at_hand` (the library of --component, or the one ddhost opens without it)
// when it describes this device (null: no library at hand). Nothing:
// generic mode.
struct ComponentChoice {
  std::string device_name;
  int dd_revision = 0;
  std::string library;  // path
  std::string version;
  // The registry's selection, loaded already; null when it is the library at hand.
  std::shared_ptr<kernel::ComponentLibrary> registered;
};
std::optional<ComponentChoice> DescribingComponent(const Options& options,
                                                   const kernel::ComponentLibrary* at_hand,
                                                   std::uint16_t manufacturer,
                                                   std::uint16_t device_type,
                                                   std::uint8_t device_revision);

}  // namespace ddhost
