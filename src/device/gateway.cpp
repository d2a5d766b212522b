/*
 * Simulates an I/O-system gateway that owns simulated sub-devices and answers HART frames for
 * itself or forwards them. The constructor validates options, builds each sub-device and records
 * its unique address in by_address_; Transact decodes a request and either routes it straight to a
 * sub-device through that map or runs Execute for the gateway's own commands. Command 77 goes
 * through SendToSubDevice, which maps card and channel to a sub-device. ToSubDevice is the single
 * path into a sub-device, so silence and clock advancing apply to routed and forwarded requests
 * alike.
 */
#include "device/gateway.h"

#include <fmt/format.h>

#include <stdexcept>

#include "device/reply.h"

namespace device {
namespace {

enum : std::uint8_t {
  kSuccess = 0,
  kInvalidSelection = 2,
  kTooFewBytes = 5,
  // The sub-device left the forwarded request unanswered: the gateway gave
  // up on it.
  kSubDeviceNotAnswering = 35,
  kNotImplemented = 64,
};

constexpr std::uint8_t kPhysicalSignalingSpecial = 6;  // the gateway's own link is Ethernet
constexpr std::uint8_t kFlagProtocolBridge = 0x04;
constexpr std::uint8_t kPreambles = 5;

}  // namespace

Gateway::Gateway(GatewayOptions options) : options_(std::move(options)) {
  if (options_.sub_devices < 1 || options_.sub_devices > kMaxSubDevices) {
    throw std::invalid_argument(fmt::format("gateway: {} sub-devices, not 1 to {}",
                                            options_.sub_devices, kMaxSubDevices));
  }
  if (options_.channels_per_card < 1 || options_.channels_per_card > 255) {
    throw std::invalid_argument(fmt::format("gateway: {} channels per card, not 1 to 255",
                                            options_.channels_per_card));
  }
  // The last sub-device id is first + sub_devices - 1, so first + count may equal 0x1000000 but
  // not exceed it; the sum is unsigned 32-bit.
  if (options_.device_id > 0xFFFFFF ||
      options_.first_sub_device_id + static_cast<std::uint32_t>(options_.sub_devices) > 0x1000000) {
    throw std::invalid_argument("gateway: device ids do not fit 24 bits");
  }
  // Rounded-up division gives the card count: 20 sub-devices at 16 channels need (20 + 15) / 16 =
  // 2 cards, and the card number must fit one byte.
  if ((options_.sub_devices + options_.channels_per_card - 1) / options_.channels_per_card > 255) {
    throw std::invalid_argument("gateway: more than 255 I/O cards needed");
  }
  hart::Bytes check;
  // Encoding into a scratch buffer makes a bad tag fail at construction rather than when command
  // 13 encodes it.
  hart::PutPackedAscii(check, options_.tag, 8);  // throws kBadValue for a bad tag
  // All sub-device clocks start at the same instant; without `now` they hold a default time point
  // that ToSubDevice never reads.
  const auto start = options_.now ? options_.now() : std::chrono::steady_clock::time_point{};
  subs_.reserve(static_cast<std::size_t>(options_.sub_devices));
  for (int i = 1; i <= options_.sub_devices; ++i) {
    Sub sub = MakeSub(i);
    sub.advanced = start;
    subs_.push_back(std::move(sub));
    // Summary goes through At, which checks against subs_.size(), so it must run after the
    // push_back.
    const hart::SubDeviceSummary summary = Summary(i);
    // The long address HART 7 builds from the expanded device type; HART 5
    // from the manufacturer and device type, the same two bytes here.
    const hart::Address address = hart::Address::Long(
        static_cast<std::uint8_t>((summary.expanded_device_type >> 8) & 0x3F),
        static_cast<std::uint8_t>(summary.expanded_device_type & 0xFF), summary.device_id);
    // Keys stay distinct because each index gets its own device id; the stored value is the
    // zero-based slot in subs_.
    by_address_[{address.manufacturer, address.device_type, address.device_id}] = i - 1;
  }
}

Gateway::Sub Gateway::MakeSub(int i) const {
  // kMixed makes even indices transmitters and odd ones flowmeters: with four sub-devices, 2 and 4
  // are transmitters.
  const bool transmitter =
      options_.kind == SubDeviceKind::kHart7Transmitter ||
      (options_.kind == SubDeviceKind::kMixed && i % 2 == 0);
  const std::uint32_t device_id = options_.first_sub_device_id + static_cast<std::uint32_t>(i) - 1;
  Sub sub;
  if (transmitter) {
    SimulatedTransmitter::State state;
    state.device_id = device_id;
    state.tag = fmt::format("{}{:04}", options_.transmitter_tag_prefix, i);
    state.long_tag = state.tag;
    // Process values of their own: each transmitter measures another pressure.
    state.pressure_kpa = static_cast<float>(100 + 5 * (i % 50));
    auto device = std::make_unique<SimulatedTransmitter>(std::move(state));
    sub.transmitter = device.get();
    sub.device = std::move(device);
  } else {
    MeterIdentity identity;
    identity.device_id = device_id;
    identity.tag = fmt::format("{}{:04}", options_.sub_device_tag_prefix, i);
    auto meter = std::make_unique<SimulatedMeter>(identity);
    // Process values of their own: each meter heads for another flow.
    meter->SetFlow(static_cast<float>(10 + (i % 50)));
    sub.meter = meter.get();
    sub.device = std::move(meter);
  }
  return sub;
}

hart::Address Gateway::Address() const {
  return hart::Address::Long(static_cast<std::uint8_t>((kExpandedDeviceType >> 8) & 0x3F),
                             static_cast<std::uint8_t>(kExpandedDeviceType & 0xFF),
                             options_.device_id);
}

Gateway::Sub& Gateway::At(int index) {
  if (index < 1 || index > SubDevices()) {
    throw std::out_of_range(fmt::format("no sub-device {} (1 to {})", index, SubDevices()));
  }
  return subs_[static_cast<std::size_t>(index - 1)];
}

const Gateway::Sub& Gateway::At(int index) const {
  return const_cast<Gateway*>(this)->At(index);
}

SimulatedMeter& Gateway::SubDevice(int index) {
  Sub& sub = At(index);
  if (sub.meter == nullptr) {
    throw std::invalid_argument(fmt::format("sub-device {} is no flowmeter", index));
  }
  return *sub.meter;
}

SimulatedTransmitter& Gateway::Transmitter(int index) {
  Sub& sub = At(index);
  if (sub.transmitter == nullptr) {
    throw std::invalid_argument(fmt::format("sub-device {} is no HART 7 transmitter", index));
  }
  return *sub.transmitter;
}

void Gateway::SetSilent(int index, bool silent) { At(index).silent = silent; }

hart::SubDeviceSummary Gateway::Summary(int index) const {
  const Sub& sub = At(index);
  hart::SubDeviceSummary s;
  s.index = static_cast<std::uint16_t>(index);
  // Example with 16 channels per card: index 20 sits on card 1, channel 3, both counted from 0.
  s.card = static_cast<std::uint8_t>((index - 1) / options_.channels_per_card);
  s.channel = static_cast<std::uint8_t>((index - 1) % options_.channels_per_card);
  s.profile = static_cast<std::uint8_t>(hart::DeviceProfile::kProcessAutomation);
  s.has_trailer = true;
  if (sub.transmitter != nullptr) {
    const SimulatedTransmitter::State& state = sub.transmitter->state();
    s.manufacturer = SimulatedTransmitter::kManufacturerCode;
    s.expanded_device_type = SimulatedTransmitter::kExpandedDeviceType;
    s.device_id = state.device_id;
    s.universal_revision = SimulatedTransmitter::kUniversalRevision;
    s.long_tag = state.long_tag;
    s.device_revision = SimulatedTransmitter::kDeviceRevision;
    s.private_label = SimulatedTransmitter::kDistributorCode;
    return s;
  }
  // A sub-device that is not a transmitter is a meter, as MakeSub sets exactly one of the two
  // pointers.
  const MeterIdentity& identity = sub.meter->Identity();
  s.manufacturer = SimulatedMeter::kManufacturerId;
  s.expanded_device_type =
      hart::ExpandedDeviceType(SimulatedMeter::kManufacturerId, SimulatedMeter::kDeviceType);
  s.device_id = identity.device_id;
  s.universal_revision = SimulatedMeter::kUniversalRevision;
  s.long_tag = identity.tag;
  s.device_revision = SimulatedMeter::kTransmitterRevision;
  s.private_label = SimulatedMeter::kManufacturerId;
  return s;
}

// A silent sub-device returns before its clock moves, so when it next answers it catches up the
// whole time since its last advance.
std::optional<hart::Bytes> Gateway::ToSubDevice(Sub& sub, std::span<const std::uint8_t> request) {
  if (sub.silent) return std::nullopt;
  if (options_.now) {
    const auto now = options_.now();
    // The device advances by the elapsed time since its last advance, in seconds, and now becomes
    // its new reference point.
    sub.device->Advance(std::chrono::duration<double>(now - sub.advanced).count());
    sub.advanced = now;
  }
  return sub.device->Transact(request);
}

std::optional<hart::Bytes> Gateway::Transact(std::span<const std::uint8_t> request) {
  hart::Frame frame;
  try {
    frame = hart::Decode(request);
  } catch (const hart::FrameError&) {
    return std::nullopt;  // a damaged frame gets no answer
  }
  // A decoded reply frame gets no answer from the gateway or any sub-device.
  if (frame.reply) return std::nullopt;
  const hart::Address& address = frame.address;
  // Long addresses that are not the gateway's own are looked up in the sub-device map; an unknown
  // one gets no answer, as on a loop where no device matches.
  if (address.is_long && !address.SameDevice(Address())) {
    const auto it = by_address_.find({address.manufacturer, address.device_type,
                                      address.device_id});
    if (it == by_address_.end()) return std::nullopt;
    return ToSubDevice(subs_[static_cast<std::size_t>(it->second)], request);
  }
  // Short addresses reach the gateway only at polling address 0; a long address equal to its own
  // falls through to Execute too.
  if (!address.is_long && address.polling != 0) return std::nullopt;

  Reply result = Execute(frame.command, frame.data);
  return EncodeReply(frame, request, {result.code, 0, std::move(result.data)}, kPreambles);
}

Gateway::Reply Gateway::Execute(std::uint8_t command, std::span<const std::uint8_t> data) {
  Reply reply;
  hart::Bytes& out = reply.data;
  switch (command) {
    case 0:
      out = IdentityData();
      return reply;
    case 13:
      hart::PutPackedAscii(out, options_.tag, 8);
      hart::PutPackedAscii(out, "I/O SYSTEM", 16);
      hart::PutDate(out, "2026-01-01");
      return reply;
    case 20:
      out.assign(options_.tag.begin(), options_.tag.end());
      out.resize(32, 0);
      return reply;
    case 48:
      out.assign(9, 0);
      return reply;
    case static_cast<std::uint8_t>(hart::IoCommand::kReadCapabilities): {
      hart::IoCapabilities caps;
      // The same rounded-up card count the constructor checked, so it fits the byte cast.
      const int cards = (SubDevices() + options_.channels_per_card - 1) / options_.channels_per_card;
      caps.max_cards = static_cast<std::uint8_t>(cards);
      caps.channels_per_card = static_cast<std::uint8_t>(options_.channels_per_card);
      caps.sub_devices_per_channel = 1;
      caps.devices_detected = static_cast<std::uint16_t>(SubDevices() + 1);
      caps.max_delayed_responses = options_.max_in_flight;
      caps.master_mode = 1;
      caps.retry_count = 0;
      out = hart::EncodeIoCapabilities(caps);
      return reply;
    }
    case static_cast<std::uint8_t>(hart::IoCommand::kReadSubDeviceIdentity): {
      if (data.size() < 2) return {kTooFewBytes, {}};
      // The first two data bytes are the index; index 0 or one past the last sub-device is an
      // invalid selection.
      const int index = static_cast<int>(hart::GetUnsigned(data.subspan(0, 2), 2));
      if (index < 1 || index > SubDevices()) return {kInvalidSelection, {}};
      out = hart::EncodeSubDeviceSummary(Summary(index));
      return reply;
    }
    case static_cast<std::uint8_t>(hart::IoCommand::kSendToSubDevice):
      return SendToSubDevice(data);
    default:
      return {kNotImplemented, {}};
  }
}

Gateway::Reply Gateway::SendToSubDevice(std::span<const std::uint8_t> data) {
  hart::SubDeviceRequest request;
  try {
    request = hart::DecodeSubDeviceRequest(data);
  } catch (const hart::FrameError&) {
    return {kTooFewBytes, {}};
  }
  // The inverse of Summary's mapping: card 1, channel 3 with 16 channels per card gives index 20;
  // a channel at or beyond channels_per_card is rejected so it cannot alias the next card.
  const int index = request.card * options_.channels_per_card + request.channel + 1;
  if (request.channel >= options_.channels_per_card || index > SubDevices()) {
    return {kInvalidSelection, {}};
  }
  // The inner frame is re-encoded with the preambles the request asked for, so the sub-device
  // parses a complete frame, as with a routed request.
  const auto answer = ToSubDevice(At(index), hart::Encode(request.frame, request.preambles));
  if (!answer) return {kSubDeviceNotAnswering, {}};
  hart::SubDeviceReply reply;
  reply.card = request.card;
  reply.channel = request.channel;
  try {
    reply.frame = hart::Decode(*answer);
  } catch (const hart::FrameError&) {
    return {kSubDeviceNotAnswering, {}};
  }
  return {kSuccess, hart::EncodeSubDeviceReply(reply)};
}

hart::Bytes Gateway::IdentityData() const {
  // The gateway's command 0 data: the expanded device type split into two bytes, preambles,
  // revisions, a byte combining 1 << 3 with the special signalling code, and the protocol-bridge
  // flag, followed by the 24-bit device id and the remaining fields.
  hart::Bytes out = {254,
                     static_cast<std::uint8_t>(kExpandedDeviceType >> 8),
                     static_cast<std::uint8_t>(kExpandedDeviceType & 0xFF),
                     kPreambles,
                     kUniversalRevision,
                     kDeviceRevision,
                     1,  // software revision
                     static_cast<std::uint8_t>((1 << 3) | kPhysicalSignalingSpecial),
                     kFlagProtocolBridge};
  hart::PutUnsigned(out, options_.device_id, 3);
  out.push_back(kPreambles);  // preambles device to host
  out.push_back(0);           // no device variables of its own
  hart::PutUnsigned(out, 0, 2);  // configuration change counter
  out.push_back(0);              // extended field device status
  hart::PutUnsigned(out, kManufacturerId, 2);
  hart::PutUnsigned(out, kManufacturerId, 2);  // private-label distributor
  // The profile byte marks the gateway as an I/O system, unlike the process-automation profile its
  // sub-devices report.
  out.push_back(static_cast<std::uint8_t>(hart::DeviceProfile::kHartIpIoSystem));
  return out;
}

}  // namespace device
