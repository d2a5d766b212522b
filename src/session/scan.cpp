#include "session/scan.h"

#include <fmt/format.h>

#include "protocol/addressing.h"

namespace ddhost {
namespace {

// The identity at one polling address; nothing when no device answers there
// (a reply that is refused is noted as a problem).
std::optional<universal::DeviceIdentity> Identify(hart::FrameExchange& link, int polling,
                                                  std::vector<std::string>& problems) {
  hart::Frame request;
  request.address = hart::Address::Short(static_cast<std::uint8_t>(polling));
  request.command = 0;
  try {
    const std::optional<hart::Frame> reply = hart::Exchange(link, request);
    if (!reply) return std::nullopt;
    if (reply->response_code != 0) {
      problems.push_back(fmt::format("address {}: command 0 answered with response code {}",
                                     polling, reply->response_code));
      return std::nullopt;
    }
    return universal::IdentityFromCommand0(reply->data);
  } catch (const std::exception& e) {
    problems.push_back(fmt::format("address {}: reply refused: {}", polling, e.what()));
    return std::nullopt;
  }
}

}  // namespace

ScanReport ScanLink(hart::FrameExchange& link, const std::string& link_text, int to,
                    const std::function<void(int polling)>& progress, int max_sub_devices) {
  ScanReport report;
  for (int polling = 0; polling <= to; ++polling) {
    if (progress) progress(polling);
    const auto identity = Identify(link, polling, report.problems);
    if (!identity) continue;
    ScanEntry entry;
    entry.devices.push_back(hart::FormatDeviceText(
        hart::DeviceSelector::Polling(static_cast<std::uint8_t>(polling)), link_text));
    entry.polling = polling;
    entry.identity = *identity;
    report.devices.push_back(std::move(entry));
    if (polling != 0) continue;
    // A gateway at address 0 reaches its devices by unique address, not by
    // the other polling addresses.
    universal::Discovery found;
    found.device = *identity;
    try {
      universal::DiscoverSubDevices(link, found, max_sub_devices);
    } catch (const std::exception& e) {
      report.problems.push_back(fmt::format("address 0: sub-devices: {}", e.what()));
    }
    if (!found.io) continue;
    report.io = found.io;
    for (const universal::SubDevice& sub : found.sub_devices) {
      ScanEntry s;
      s.devices.push_back(hart::FormatDeviceText(
          hart::DeviceSelector::SubDevice(sub.summary.index), link_text));
      if (!sub.summary.long_tag.empty()) {
        s.devices.push_back(hart::FormatDeviceText(
            hart::DeviceSelector::SubDeviceTag(sub.summary.long_tag), link_text));
      }
      s.sub = sub.summary;
      s.identity = sub.identity;
      report.devices.push_back(std::move(s));
    }
    for (std::string& p : found.problems) report.problems.push_back(std::move(p));
    break;
  }
  return report;
}

}  // namespace ddhost
