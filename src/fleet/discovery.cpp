#include "fleet/discovery.h"

#include <fmt/format.h>

#include <stdexcept>

namespace fleet {

DeviceIdentity IdentityFromCommand0(std::span<const std::uint8_t> data) {
  if (data.size() < 12) {
    throw hart::FrameError(hart::Error::kReplyTooShort,
                           fmt::format("command 0 reply has {} bytes, needs 12", data.size()));
  }
  if (data[0] != 254) {
    throw hart::FrameError(hart::Error::kConstantMismatch,
                           fmt::format("command 0 reply starts with {}, not 254", data[0]));
  }
  DeviceIdentity id;
  id.universal_revision = data[4];
  id.device_revision = data[5];
  id.device_id = hart::GetUnsigned(data.subspan(9, 3), 3);
  if (id.universal_revision >= 7 && data.size() >= 19) {
    id.device_type = static_cast<std::uint16_t>(hart::GetUnsigned(data.subspan(1, 2), 2));
    id.manufacturer = static_cast<std::uint16_t>(hart::GetUnsigned(data.subspan(17, 2), 2));
  } else {
    id.manufacturer = data[1];
    id.device_type = data[2];
  }
  id.address = hart::Address::Long(static_cast<std::uint8_t>(data[1] & 0x3F), data[2], id.device_id);
  return id;
}

DeviceIdentity IdentityFromSummary(const hart::SubDeviceSummary& summary) {
  DeviceIdentity id;
  id.manufacturer = summary.manufacturer;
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
  if (!caps || caps->response_code != 0) return found;  // not an I/O system
  found.io = hart::DecodeIoCapabilities(caps->data);
  request.command = static_cast<std::uint8_t>(hart::IoCommand::kReadSubDeviceIdentity);
  for (int index = 1; index <= found.io->SubDevices(); ++index) {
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
