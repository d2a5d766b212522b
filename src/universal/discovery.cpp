/*
 * Finds the devices behind one link. Discover sends command 0 to polling address 0, turns the
 * reply into the device's identity, then hands the result to DiscoverSubDevices.
 * DiscoverSubDevices asks that device's unique address for its I/O capabilities and, if it
 * answers, reads each listed sub-device by index into the same Discovery. Failures while reading
 * sub-devices are written to `problems` rather than thrown. Only the command-0 step throws.
 */
#include "universal/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "protocol/addressing.h"
#include "universal/generic_master.h"

namespace universal {

using hart::Exchange;

// Reuses the generic master's command-0 decoder, so the layout follows the revision in byte 4. Its
// FrameError or MasterError reaches the caller unchanged.
DeviceIdentity IdentityFromCommand0(std::span<const std::uint8_t> data) {
  const universal::GenericIdentity generic = universal::IdentityOf(data);
  DeviceIdentity id;
  id.manufacturer = generic.manufacturer;
  id.device_type = generic.device_type;
  // The generic revisions are ints, and the decoder rejects any revision other than 5 to 7, so the
  // narrowing to uint8 keeps the value.
  id.device_revision = static_cast<std::uint8_t>(generic.device_revision);
  id.universal_revision = static_cast<std::uint8_t>(generic.universal_revision);
  id.device_id = generic.device_id;
  id.address = generic.address;
  return id;
}

DeviceIdentity IdentityFromSummary(const hart::SubDeviceSummary& summary) {
  DeviceIdentity id;
  id.manufacturer = summary.manufacturer;
  // Picks the type field by the summary's revision: the expanded type from 7 on, otherwise what
  // DeviceType() gives.
  id.device_type = summary.universal_revision >= 7 ? summary.expanded_device_type
                                                   : summary.DeviceType();
  id.device_revision = summary.device_revision;
  id.universal_revision = summary.universal_revision;
  id.device_id = summary.device_id;
  id.tag = summary.long_tag;
  id.address = summary.LongAddress();
  return id;
}

Discovery Discover(hart::FrameExchange& link, int limit) {
  Discovery found;
  hart::Frame request;
  request.address = hart::Address::Short(0);
  request.command = 0;
  const auto identity = Exchange(link, request);
  // No try block here, so both refusals and any decoding exception stop discovery before
  // sub-devices are tried.
  if (!identity) throw std::runtime_error("nothing answers command 0 at polling address 0");
  if (identity->response_code != 0) {
    throw std::runtime_error(fmt::format("command 0 at polling address 0 answered with response "
                                         "code {}", identity->response_code));
  }
  found.device = IdentityFromCommand0(identity->data);
  // Needs `found.device.address` set first, because every sub-device request is sent to it.
  DiscoverSubDevices(link, found, limit);
  return found;
}

void DiscoverSubDevices(hart::FrameExchange& link, Discovery& found, int limit) {
  // Everything goes to the device's unique address.
  hart::Frame request;
  request.address = found.device.address;
  request.command = static_cast<std::uint8_t>(hart::IoCommand::kReadCapabilities);
  const auto caps = Exchange(link, request);
  // A missing answer or a non-zero code leaves `found.io` unset and the sub-device list empty,
  // without recording a problem.
  if (!caps || caps->response_code != 0) return;  // not an I/O system
  found.io = hart::DecodeIoCapabilities(caps->data);
  const int claimed = found.io->SubDevices();
  // Caps the gateway's claim by the limit and treats a negative limit as 0. For example, a claim
  // of 5000 with limit 4096 reads 4096, and limit -1 reads none.
  const int asked = std::min(claimed, std::max(0, limit));
  if (asked < claimed) {
    found.problems.push_back(fmt::format(
        "the gateway lists {} sub-devices: only the first {} are read (the limit)", claimed, asked));
  }
  // A gateway that fails one sub-device after the other is not asked on to
  // the end, and its errors are summarised rather than listed each.
  int failed = 0;
  int in_a_row = 0;
  // Counts every failure in `failed`, which is never reset, and in `in_a_row`, which only a
  // successful read resets. Only the first kListedProblems failures get their own message.
  const auto failure = [&](std::string problem) {
    ++failed;
    ++in_a_row;
    if (failed <= kListedProblems) found.problems.push_back(std::move(problem));
  };
  request.command = static_cast<std::uint8_t>(hart::IoCommand::kReadSubDeviceIdentity);
  int index = 1;
  // Indices start at 1. The loop also ends once kFailuresInARow consecutive failures have
  // accumulated.
  for (; index <= asked && in_a_row < kFailuresInARow; ++index) {
    request.data.clear();
    // The index is sent as a 2-byte unsigned field, rebuilt in a cleared buffer on each pass.
    hart::PutUnsigned(request.data, static_cast<std::uint32_t>(index), 2);
    const auto reply = Exchange(link, request);
    if (!reply) {
      failure(fmt::format("sub-device {}: command 84 unanswered", index));
    } else if (reply->response_code != 0) {
      failure(fmt::format("sub-device {}: command 84 answered with response code {}", index,
                          reply->response_code));
    } else {
      SubDevice sub;
      sub.summary = hart::DecodeSubDeviceSummary(reply->data);
      sub.identity = IdentityFromSummary(sub.summary);
      found.sub_devices.push_back(std::move(sub));
      in_a_row = 0;
    }
  }
  // Adds one summary line for the failures that were not listed. For example, 15 failures give 10
  // messages plus "5 more".
  if (failed > kListedProblems) {
    found.problems.push_back(
        fmt::format("{} more sub-devices could not be read", failed - kListedProblems));
  }
  // `index <= asked` here means the failure run ended the loop. For example, with asked 100 and
  // indices 1 to 32 failing, the loop exits with index 33, and 100 - 33 + 1 = 68 were not asked.
  if (index <= asked) {
    found.problems.push_back(fmt::format(
        "discovery stopped after {} sub-devices in a row could not be read; {} were not asked",
        kFailuresInARow, asked - index + 1));
  }
}

}  // namespace universal
