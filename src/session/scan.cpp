/*
 * Finds the devices one link reaches and reports them as JSON. ScanLink asks command 0 at each
 * polling address through Identify, which turns a silent address into nothing and a wrong or
 * refused reply into a line of `problems`, so the scan goes on past any one bad address. When
 * address 0 answers and sub-device discovery reports I/O capabilities, the gateway's sub-devices
 * are added as entries and the scan ends there. ScanJson then turns each entry into the texts that
 * reach it again, its identity and the component a connection would pick.
 */
#include "session/scan.h"

#include <fmt/format.h>

#include "kernel/json_text.h"
#include "protocol/addressing.h"
#include "session/identify.h"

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
    // No reply at all means a free address, not a problem, so nothing is noted.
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
  // The range is inclusive: to = 3 asks addresses 0, 1, 2 and 3, and a negative `to` asks none.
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
    // Only the device at address 0 is tried as a gateway; a device found at any other address just
    // lets the loop go on.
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
    // Without I/O capabilities the device at 0 is kept as an ordinary device, and addresses 1 to
    // `to` are still asked.
    if (!found.io) continue;
    report.io = found.io;
    // Sub-device entries carry no polling address; their first text selects by index, and a
    // second, by long tag, is added only when the tag is not empty.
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
    // Discovery's own problems are kept only in this gateway case.
    for (std::string& p : found.problems) report.problems.push_back(std::move(p));
    // Once a gateway is found, the remaining polling addresses are not asked.
    break;
  }
  return report;
}

nlohmann::json ScanJson(const ScanReport& report, const Options& options,
                        const kernel::ComponentLibrary* at_hand) {
  using nlohmann::json;
  using kernel::ValidUtf8;
  json found = json::array();
  for (const ScanEntry& e : report.devices) {
    const universal::DeviceIdentity& f = e.identity;
    json texts = json::array();
    // nlohmann::json's dump throws on invalid UTF-8 by default, and link texts and device tags may
    // hold such bytes.
    for (const std::string& text : e.devices) texts.push_back(ValidUtf8(text));
    // `texts.front()` relies on each entry having at least one text, which ScanLink gives every
    // entry it builds.
    json entry = {{"device", texts.front()},
                  {"devices", texts},
                  {"manufacturer_id", f.manufacturer},
                  {"device_type", f.device_type},
                  {"device_revision", f.device_revision},
                  {"universal_revision", f.universal_revision},
                  {"device_id", f.device_id}};
    if (e.polling) entry["polling_address"] = *e.polling;
    if (e.sub) {
      entry["sub_device"] = e.sub->index;
      entry["tag"] = ValidUtf8(f.tag);
    }
    // The choice goes by manufacturer, device type and revision; with none chosen the entry names
    // generic mode.
    const auto chosen =
        DescribingComponent(options, at_hand, f.manufacturer, f.device_type, f.device_revision);
    entry["component"] =
        chosen ? ValidUtf8(chosen->device_name) : "generic mode (universal commands only)";
    found.push_back(std::move(entry));
  }
  json problems = json::array();
  for (const std::string& p : report.problems) problems.push_back(ValidUtf8(p));
  return {{"found", found}, {"problems", problems}};
}

}  // namespace ddhost
