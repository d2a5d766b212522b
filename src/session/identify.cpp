// Which device answers, and which component describes it.
#include "session/identify.h"

#include <fmt/format.h>

#include <iostream>

#include "protocol/hart.h"
#include "session/component_source.h"
#include "session/session.h"
#include "universal/generic_master.h"

namespace ddhost {

std::optional<ComponentChoice> DescribingComponent(const Options& options,
                                                   const kernel::ComponentLibrary* at_hand,
                                                   std::uint16_t manufacturer,
                                                   std::uint16_t device_type,
                                                   std::uint8_t device_revision) {
  // Registrations name 8-bit manufacturer and device type codes.
  const bool registrable = manufacturer <= 0xFF && device_type <= 0xFF;
  if (options.component.empty() && registrable) {
    if (auto chosen = SelectComponent(kernel::DeviceKey{static_cast<std::uint8_t>(manufacturer),
                                                        static_cast<std::uint8_t>(device_type),
                                                        device_revision})) {
      const kernel::Manifest& m = chosen->manifest;
      return ComponentChoice{m.device_name, m.dd_revision, chosen->library->path(), m.version,
                             chosen->library};
    }
  }
  if (at_hand == nullptr) return std::nullopt;
  const TvxComponentInfo& info = at_hand->info();
  if (info.manufacturer_id != manufacturer || info.device_type != device_type ||
      info.device_revision != device_revision) {
    return std::nullopt;
  }
  auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  return ComponentChoice{text(info.product_name), info.dd_revision, at_hand->path(),
                         text(info.product_version), nullptr};
}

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
  const std::optional<ComponentChoice> chosen =
      DescribingComponent(options, &probe->library(), id.manufacturer, id.device_type,
                          static_cast<std::uint8_t>(id.device_revision));
  if (chosen && chosen->registered && chosen->library != probe->library_path()) {
    return std::make_unique<Session>(chosen->registered);
  }
  if (chosen) return probe;
  generic = true;
  std::cerr << fmt::format(
      "ddhost: no registered component describes manufacturer {}, device type {}, device revision "
      "{} (HART {}): generic mode, universal commands only\n",
      id.manufacturer, id.device_type, id.device_revision, id.universal_revision);
  return probe;
}

}  // namespace ddhost
