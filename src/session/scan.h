// Every device a link reaches: command 0 at each polling address in turn,
// and, when the device at address 0 is a gateway, its sub-devices (commands
// 74 and 84) instead of the other polling addresses. Each device comes with
// the text that reaches it again (--device, the page's connect field).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernel/component_library.h"
#include "protocol/frame_exchange.h"
#include "protocol/io_system.h"
#include "session/options.h"
#include "universal/discovery.h"

namespace ddhost {

struct ScanEntry {
  std::vector<std::string> devices;  // the texts that reach it, the first by address or index
  std::optional<int> polling;        // found at this polling address
  std::optional<hart::SubDeviceSummary> sub;  // a gateway's sub-device
  universal::DeviceIdentity identity;
};

struct ScanReport {
  std::vector<ScanEntry> devices;
  std::optional<hart::IoCapabilities> io;  // the device at address 0 is a gateway
  std::vector<std::string> problems;       // addresses or sub-devices that answered wrongly
};

// Scans polling addresses 0 to `to` of `link`, whose own text is `link_text`;
// `progress` hears of each address before it is asked.
// At most `max_sub_devices` of a gateway are read.
ScanReport ScanLink(hart::FrameExchange& link, const std::string& link_text, int to,
                    const std::function<void(int polling)>& progress = {},
                    int max_sub_devices = universal::kDefaultSubDeviceLimit);

// The report as JSON: {"found": [{"device", "devices", identity, "polling_address"
// or "sub_device" and "tag", "component"}], "problems": [...]}, every text
// valid UTF-8; "component" names what a connection would choose (see
// DescribingComponent), or generic mode.
nlohmann::json ScanJson(const ScanReport& report, const Options& options,
                        const kernel::ComponentLibrary* at_hand);

}  // namespace ddhost
