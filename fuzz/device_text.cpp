// The device text of --device and the page's connect field: any text either
// names a device or is refused with std::invalid_argument; a text taken
// prints back as a text that names the same device on the same link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "protocol/addressing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hart::DeviceText parsed;
  try {
    parsed = hart::ParseDeviceText(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const std::string printed = hart::FormatDeviceText(parsed.selector, parsed.link);
  const hart::DeviceText again = hart::ParseDeviceText(printed);
  const hart::DeviceSelector& a = parsed.selector;
  const hart::DeviceSelector& b = again.selector;
  if (again.link != parsed.link || a.kind != b.kind || a.polling != b.polling || a.text != b.text ||
      a.index != b.index || hart::UniqueText(a.unique) != hart::UniqueText(b.unique)) {
    std::abort();
  }
  return 0;
}
