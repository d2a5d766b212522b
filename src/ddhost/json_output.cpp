#include "ddhost/json_output.h"

#include "ddhost/terminal.h"
#include "kernel/json_text.h"
#include "protocol/addressing.h"

#include <fmt/format.h>

#include <iostream>
#include <stdexcept>

namespace ddhost {

void PrintJson(nlohmann::json doc, std::string_view document) {
  if (!doc.is_object()) throw std::logic_error("a JSON document of ddhost is an object");
  doc["schema"] = fmt::format("ddhost.{}/{}", document, kJsonSchemaVersion);
  std::cout << kernel::JsonText(doc, 2) << '\n';
}

std::string NextAddressNote(const std::string& device, const std::string& variable,
                            const std::optional<double>& written) {
  if (variable != "polling_address" || !written) return {};
  hart::DeviceText text = hart::ParseDeviceText(device);
  if (text.selector.kind != hart::SelectorKind::kPolling) return {};
  text.selector.polling = static_cast<std::uint8_t>(*written);
  return fmt::format(
      "ddhost: the device now answers at polling address {}: next time use --device {}\n",
      text.selector.polling, ShellWord(hart::FormatDeviceText(text.selector, text.link)));
}

}  // namespace ddhost
