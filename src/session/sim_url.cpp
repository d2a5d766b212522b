/*
 * Parses the device names that select a simulated meter or a simulated gateway and builds what
 * they describe. Both forms split the text after '?' into KEY=VALUE pairs with QueryOptions and
 * check each value with Number, which takes decimal or 0x hex within a range; an unknown key or a
 * bad value throws std::invalid_argument naming the option. ParseSimUrl yields SimOptions that
 * MakeMeter turns into a meter, and ParseGatewayUrl yields gateway options, the silent sub-devices
 * and a description. GatewayUrl writes the gateway form back, and ProcessGatewayId picks a gateway
 * id from the process id.
 */
#include "session/sim_url.h"

#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kernel/trace.h"

namespace ddhost {
namespace {

// "0x10" reads as 16 and "10" as 10; the prefix counts only with a digit after it, so "0x" is read
// as decimal and fails. Trailing text or a value outside low to high throws, and every low passed
// in this file is 1, so a negative number is refused too.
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
  // Splits at the first colon: "3:16" gives N 3, checked from 1 to `high`, and CODE 16, checked
  // from 1 to 127; "1:2:3" fails because "2:3" is no number.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    throw std::invalid_argument(
        fmt::format("sim option {}: '{}' is not N:CODE", option, kernel::Clipped(text)));
  }
  return {Number(option, text.substr(0, colon), 1, high),
          Number(option, text.substr(colon + 1), 1, 127)};
}

// The KEY=VALUE options after the '?' of a simulated device's name, in order.
std::vector<std::pair<std::string, std::string>> QueryOptions(const std::string& device) {
  std::vector<std::pair<std::string, std::string>> options;
  const std::size_t q = device.find('?');
  // Without '?' there are no options, so "sim" alone yields the defaults.
  std::string rest = q == std::string::npos ? "" : device.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    // Each '&'-separated part is one option: "tag=A&x" gives ("tag", "A") and ("x", ""), and an
    // empty part from "&&" gives an empty key that both parsers refuse as unknown.
    const std::string part = rest.substr(0, amp);
    rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    const std::size_t eq = part.find('=');
    options.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
  }
  return options;
}

}  // namespace

bool IsSimUrl(const std::string& device) {
  // An empty name counts as the simulated meter; "sim:gateway" does not match, since it does not
  // start with "sim?".
  return device.empty() || device == "sim" || device.rfind("sim?", 0) == 0;
}

SimOptions ParseSimUrl(const std::string& device) {
  SimOptions options;
  if (!IsSimUrl(device)) {
    throw std::invalid_argument(
        fmt::format("'{}' is not a simulated meter (sim?...)", kernel::Clipped(device)));
  }
  // Options apply in order, so a key given twice keeps its last value.
  for (const auto& [key, value] : QueryOptions(device)) {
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
      // The command number is checked from 1 to 255 before it is cast to a byte.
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
  // fault_write 0 leaves the meter without a write fault.
  if (options.fault_write > 0) meter->FaultWrite(options.fault_write, options.fault_write_code);
  if (options.refuse) meter->FailNext(options.refuse->first, options.refuse->second);
  return meter;
}

namespace {

constexpr const char* kGateway = "sim:gateway";

struct KindName {
  const char* name;
  device::SubDeviceKind kind;
  const char* what;
};
// kKinds[0] is the kind used when the URL names none, and `what` goes into the description.
constexpr KindName kKinds[] = {
    {"flowmeter", device::SubDeviceKind::kFlowmeter, "simulated meters"},
    {"hart7", device::SubDeviceKind::kHart7Transmitter, "simulated HART 7 transmitters"},
    {"mixed", device::SubDeviceKind::kMixed, "simulated meters and HART 7 transmitters"},
};

const KindName& KindNamed(const std::string& name) {
  for (const KindName& k : kKinds) {
    // Returns a reference into the static table, so the pointer kept by ParseGatewayUrl stays
    // valid.
    if (name == k.name) return k;
  }
  throw std::invalid_argument(fmt::format(
      "sim:gateway option kind: '{}' is not flowmeter, hart7 or mixed", kernel::Clipped(name)));
}

}  // namespace

bool IsGatewayUrl(const std::string& device) {
  return device == kGateway || device.rfind(std::string(kGateway) + "?", 0) == 0;
}

GatewaySim ParseGatewayUrl(const std::string& device) {
  if (!IsGatewayUrl(device)) {
    throw std::invalid_argument(
        fmt::format("'{}' is not a simulated gateway (sim:gateway?...)", kernel::Clipped(device)));
  }
  GatewaySim sim;
  const KindName* kind = &kKinds[0];
  bool meters = false;
  // silent is kept as text and parsed after the loop, so its bound, the number of meters, is known
  // whatever order the options come in.
  std::string silent;
  for (const auto& [key, value] : QueryOptions(device)) {
    if (key == "meters") {
      sim.options.sub_devices =
          static_cast<int>(Number(key, value, 1, device::Gateway::kMaxSubDevices));
      meters = true;
    } else if (key == "kind") {
      kind = &KindNamed(value);
    } else if (key == "first-id") {
      try {
        sim.options.device_id = ParseFirstDeviceId(value);
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(fmt::format("sim:gateway option first-id: {}", e.what()));
      }
    } else if (key == "silent") {
      silent = value;
    } else {
      throw std::invalid_argument(fmt::format(
          "unknown sim:gateway option '{}': use meters, kind, first-id or silent",
          kernel::Clipped(key)));
    }
  }
  // meters has no default and must be given.
  if (!meters) throw std::invalid_argument("sim:gateway needs meters=N (1 to 4096)");
  const auto n = static_cast<std::uint32_t>(sim.options.sub_devices);
  // The gateway has device_id and its n sub-devices follow as device_id + 1 to device_id + n, so
  // the last must stay at most 0xFFFFFF: first-id 0xFFFFF0 passes with meters=15 and throws with
  // meters=16.
  if (sim.options.device_id + n > 0xFFFFFF) {
    throw std::invalid_argument(fmt::format(
        "sim:gateway option first-id: {} sub-devices after 0x{:06X} pass the last device id "
        "0xFFFFFF",
        n, sim.options.device_id));
  }
  sim.options.first_sub_device_id = sim.options.device_id + 1;
  // "3,7" yields 3 and 7; the loop runs one step past the last comma, so a trailing comma gives an
  // empty part that Number refuses, and each index must be from 1 to meters.
  for (std::size_t from = 0; !silent.empty() && from <= silent.size();) {
    std::size_t comma = silent.find(',', from);
    if (comma == std::string::npos) comma = silent.size();
    sim.silent.push_back(static_cast<int>(
        Number("silent", silent.substr(from, comma - from), 1, sim.options.sub_devices)));
    from = comma + 1;
  }
  sim.options.kind = kind->kind;
  sim.options.now = std::chrono::steady_clock::now;
  // The id range runs from the gateway's own id to its last sub-device's: meters=20 with first-id
  // 0x100 shows 0x000100 to 0x000114.
  sim.description = fmt::format("a gateway with {} {} (device ids 0x{:06X} to 0x{:06X}{})",
                                sim.options.sub_devices, kind->what, sim.options.device_id,
                                sim.options.device_id + n,
                                sim.silent.empty() ? "" : fmt::format(", {} silent", sim.silent.size()));
  return sim;
}

std::string GatewayUrl(int meters, const std::string& kind, std::uint32_t first_id,
                       const std::string& silent) {
  // GatewayUrl(20, "hart7", 0, "3,7") gives "sim:gateway?meters=20&kind=hart7&silent=3,7"; kind is
  // checked only when ParseGatewayUrl reads the URL back, and first_id is written in decimal,
  // which Number reads.
  std::string url = fmt::format("{}?meters={}&kind={}", kGateway, meters, kind);
  if (first_id != 0) url += fmt::format("&first-id={}", first_id);
  if (!silent.empty()) url += "&silent=" + silent;
  return url;
}

std::uint32_t ParseFirstDeviceId(const std::string& text) {
  try {
    // Number's message is replaced by one that names both accepted forms; ParseGatewayUrl adds its
    // option name in front.
    return static_cast<std::uint32_t>(Number("first-id", text, 1, 0xFFFFFF));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(fmt::format(
        "'{}' is not a device id (decimal, or 0x and hex digits; 1 to 0xFFFFFF)",
        kernel::Clipped(text)));
  }
}

std::uint32_t ProcessGatewayId() {
  constexpr std::uint32_t kBase = 0x100000;
  constexpr std::uint32_t kStep = device::Gateway::kMaxSubDevices + 1;
  // The process id picks one of kSlots slots, each kStep wide, above kBase: pid 5 gets kBase + 5 *
  // kStep. Because kSlots is rounded down, even the last slot leaves room for kMaxSubDevices
  // following ids no higher than 0xFFFFFF; processes whose ids differ by a multiple of kSlots get
  // the same id.
  constexpr std::uint32_t kSlots = (0xFFFFFF - kBase) / kStep;
  return kBase + static_cast<std::uint32_t>(::getpid()) % kSlots * kStep;
}

}  // namespace ddhost
