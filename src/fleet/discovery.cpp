/*
 * Discovers what sits on a HART link. It identifies the device at polling address 0 with command
 * 0, then asks it at its unique address for I/O capabilities, and if it has them, for each
 * sub-device's identity in turn. Every request goes through Exchange, which frames it with the
 * link's preamble count and rejects replies that are requests or that answer another command. A
 * silent or failing device at address 0 aborts discovery, a missing capabilities answer ends it
 * early, and a failed sub-device read is recorded as a problem and skipped.
 */
#include "fleet/discovery.h"

#include <fmt/format.h>

#include <stdexcept>

#include "universal/generic_master.h"

namespace fleet {

DeviceIdentity IdentityFromCommand0(std::span<const std::uint8_t> data) {
  const universal::GenericIdentity generic = universal::IdentityOf(data);
  DeviceIdentity id;
  id.manufacturer = generic.manufacturer;
  id.device_type = generic.device_type;
  // Revisions are narrowed to one byte; the command-0 path sets no tag.
  id.device_revision = static_cast<std::uint8_t>(generic.device_revision);
  id.universal_revision = static_cast<std::uint8_t>(generic.universal_revision);
  id.device_id = generic.device_id;
  id.address = generic.address;
  return id;
}

DeviceIdentity IdentityFromSummary(const hart::SubDeviceSummary& summary) {
  DeviceIdentity id;
  id.manufacturer = summary.manufacturer;
  // A universal revision of 7 or above takes the expanded device type, e.g. revision 7 uses it and
  // revision 5 uses DeviceType().
  id.device_type = summary.universal_revision >= 7 ? summary.expanded_device_type
                                                   : summary.DeviceType();
  id.device_revision = summary.device_revision;
  id.universal_revision = summary.universal_revision;
  id.device_id = summary.device_id;
  id.tag = summary.long_tag;
  id.address = summary.LongAddress();
  return id;
}

std::optional<hart::Frame> Exchange(hart::FrameExchange& link, const hart::Frame& request) {
  const auto answer = link.Transact(hart::Encode(request, link.Preambles()));
  // No answer is not an error here; each caller decides what silence means.
  if (!answer) return std::nullopt;
  hart::Frame reply = hart::Decode(*answer);
  if (!reply.reply) throw hart::FrameError(hart::Error::kUnexpectedFrameType, "a request came back");
  if (reply.command != request.command) {
    throw hart::FrameError(hart::Error::kUnexpectedCommand,
                           fmt::format("asked {}, answered {}", request.command, reply.command));
  }
  return reply;
}

Discovery Discover(hart::FrameExchange& link) {
  Discovery found;
  hart::Frame request;
  request.address = hart::Address::Short(0);
  request.command = 0;
  const auto identity = Exchange(link, request);
  if (!identity) throw std::runtime_error("nothing answers command 0 at polling address 0");
  if (identity->response_code != 0) {
    throw std::runtime_error(fmt::format("command 0 at polling address 0 answered with response "
                                         "code {}", identity->response_code));
  }
  found.device = IdentityFromCommand0(identity->data);

  // Everything after this goes to the device's unique address.
  request.address = found.device.address;
  request.command = static_cast<std::uint8_t>(hart::IoCommand::kReadCapabilities);
  const auto caps = Exchange(link, request);
  // Any response code other than 0 is also taken as no I/O system, and the device identity is
  // returned alone.
  if (!caps || caps->response_code != 0) return found;  // not an I/O system
  found.io = hart::DecodeIoCapabilities(caps->data);
  request.command = static_cast<std::uint8_t>(hart::IoCommand::kReadSubDeviceIdentity);
  for (int index = 1; index <= found.io->SubDevices(); ++index) {
    // The request object is reused, so its data must be cleared to carry only this sub-device's
    // two-byte index, numbered from 1.
    request.data.clear();
    hart::PutUnsigned(request.data, static_cast<std::uint32_t>(index), 2);
    const auto reply = Exchange(link, request);
    if (!reply) {
      found.problems.push_back(fmt::format("sub-device {}: command 84 unanswered", index));
    } else if (reply->response_code != 0) {
      found.problems.push_back(fmt::format("sub-device {}: command 84 answered with response "
                                           "code {}", index, reply->response_code));
    } else {
      SubDevice sub;
      sub.summary = hart::DecodeSubDeviceSummary(reply->data);
      sub.identity = IdentityFromSummary(sub.summary);
      found.sub_devices.push_back(std::move(sub));
    }
  }
  return found;
}

}  // namespace fleet
