// Which device answers, and which component describes it.
#include "session/identify.h"

#include <fmt/format.h>

#include <iostream>

#include "protocol/hart.h"
#include "session/component_source.h"
#include "session/session.h"
#include "universal/generic_master.h"

namespace ddhost {

// Identifies the device with the universal commands of its revision, then
// lets the identity pick the component from the registry. A device no
// registered component describes is served in generic mode: universal
// commands only (the component at hand then lends its code tables).
std::unique_ptr<Session> ChooseComponent(const Options& options, hart::FrameExchange& link,
                                         bool& generic) {
  auto probe = std::make_unique<Session>(options.component);
  universal::GenericMaster identifier(link);
  const universal::GenericIdentity id = identifier.Identify();
  generic = false;
  // Registrations name 8-bit manufacturer and device type codes.
  const bool registrable = id.manufacturer <= 0xFF && id.device_type <= 0xFF;
  if (options.component.empty() && registrable) {
    if (auto chosen = SelectComponent(kernel::DeviceKey{
            static_cast<std::uint8_t>(id.manufacturer), static_cast<std::uint8_t>(id.device_type),
            static_cast<std::uint8_t>(id.device_revision)})) {
      if (chosen->library->path() == probe->library_path()) return probe;
      return std::make_unique<Session>(chosen->library);
    }
  }
  const TvxComponentInfo& info = probe->info();
  if (info.manufacturer_id == id.manufacturer && info.device_type == id.device_type &&
      info.device_revision == id.device_revision) {
    return probe;
  }
  generic = true;
  std::cerr << fmt::format(
      "ddhost: no registered component describes manufacturer {}, device type {}, device revision "
      "{} (HART {}): generic mode, universal commands only\n",
      id.manufacturer, id.device_type, id.device_revision, id.universal_revision);
  return probe;
}

}  // namespace ddhost
