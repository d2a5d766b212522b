#include "session/sim_url.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "kernel/trace.h"

namespace ddhost {
namespace {

long Number(const std::string& option, const std::string& text, long low, long high) {
  long value = 0;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  auto [p, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (text.empty() || ec != std::errc() || p != last || value < low || value > high) {
    throw std::invalid_argument(fmt::format("sim option {}: '{}' is not a number from {} to {}",
                                            option, kernel::Clipped(text), low, high));
  }
  return value;
}

// "N:CODE" of refuse-write and refuse.
std::pair<long, long> Pair(const std::string& option, const std::string& text, long high) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    throw std::invalid_argument(
        fmt::format("sim option {}: '{}' is not N:CODE", option, kernel::Clipped(text)));
  }
  return {Number(option, text.substr(0, colon), 1, high),
          Number(option, text.substr(colon + 1), 1, 127)};
}

}  // namespace

bool IsSimUrl(const std::string& device) {
  return device.empty() || device == "sim" || device.rfind("sim?", 0) == 0;
}

SimOptions ParseSimUrl(const std::string& device) {
  SimOptions options;
  if (!IsSimUrl(device)) {
    throw std::invalid_argument(
        fmt::format("'{}' is not a simulated meter (sim?...)", kernel::Clipped(device)));
  }
  const std::size_t q = device.find('?');
  if (q == std::string::npos) return options;
  std::string rest = device.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string part = rest.substr(0, amp);
    rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    const std::size_t eq = part.find('=');
    const std::string key = part.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (key == "device-id") {
      options.identity.device_id = static_cast<std::uint32_t>(Number(key, value, 1, 0xFFFFFF));
    } else if (key == "tag") {
      if (value.empty() || value.size() > 8) {
        throw std::invalid_argument("sim option tag: 1 to 8 characters");
      }
      options.identity.tag = value;
    } else if (key == "refuse-write") {
      const auto [nth, code] = Pair(key, value, 100000);
      options.fault_write = static_cast<int>(nth);
      options.fault_write_code = static_cast<std::uint8_t>(code);
    } else if (key == "silence-write") {
      options.fault_write = static_cast<int>(Number(key, value, 1, 100000));
      options.fault_write_code.reset();
    } else if (key == "refuse") {
      const auto [command, code] = Pair(key, value, 255);
      options.refuse = {static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(code)};
    } else {
      throw std::invalid_argument(fmt::format(
          "unknown sim option '{}': use device-id, tag, refuse-write, silence-write or refuse",
          kernel::Clipped(key)));
    }
  }
  return options;
}

std::unique_ptr<device::SimulatedMeter> MakeMeter(const SimOptions& options) {
  auto meter = std::make_unique<device::SimulatedMeter>(options.identity);
  if (options.fault_write > 0) meter->FaultWrite(options.fault_write, options.fault_write_code);
  if (options.refuse) meter->FailNext(options.refuse->first, options.refuse->second);
  return meter;
}

}  // namespace ddhost
