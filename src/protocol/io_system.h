// The I/O-system commands of HART 7 that a gateway or multiplexer answers:
// 74 (its capabilities and how many devices it found), 84 (the identity
// summary of one sub-device, by index) and 77 (a command sent on to a
// sub-device by I/O card and channel). Layouts are the data fields after the
// two status bytes; every multi-byte field is big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "protocol/hart.h"

namespace hart {

enum class IoCommand : std::uint8_t {
  kReadCapabilities = 74,
  kSendToSubDevice = 77,
  kReadSubDeviceIdentity = 84,
};

// The device profile byte of command 0 (HART 7).
enum class DeviceProfile : std::uint8_t {
  kProcessAutomation = 1,
  kIoSystem = 4,
  kHartIpIoSystem = 68,
};

// Command 74 reply (8 bytes).
struct IoCapabilities {
  std::uint8_t max_cards = 0;
  std::uint8_t channels_per_card = 0;
  std::uint8_t sub_devices_per_channel = 0;
  std::uint16_t devices_detected = 0;  // the I/O system itself included
  std::uint8_t max_delayed_responses = 0;
  std::uint8_t master_mode = 1;  // 0 secondary, 1 primary
  std::uint8_t retry_count = 0;

  // Sub-devices behind the I/O system (the count without itself).
  int SubDevices() const { return devices_detected > 0 ? devices_detected - 1 : 0; }
};
constexpr std::size_t kIoCapabilitiesSize = 8;
Bytes EncodeIoCapabilities(const IoCapabilities& caps);
// Throws FrameError(kReplyTooShort) for fewer than 8 bytes.
IoCapabilities DecodeIoCapabilities(std::span<const std::uint8_t> data);

// Command 84 reply: 44 bytes, or 48 with device revision, profile and
// private-label distributor.
struct SubDeviceSummary {
  std::uint16_t index = 0;  // 1 to the number of sub-devices
  std::uint8_t card = 0;
  std::uint8_t channel = 0;
  std::uint16_t manufacturer = 0;
  std::uint16_t expanded_device_type = 0;
  std::uint32_t device_id = 0;  // 24 bits
  std::uint8_t universal_revision = 0;
  std::string long_tag;  // up to 32 Latin-1 characters; trailing NULs and blanks dropped
  std::uint8_t device_revision = 0;
  std::uint8_t profile = 0;
  std::uint16_t private_label = 0;
  bool has_trailer = false;  // the last three fields were present

  // The sub-device's unique address (the low 14 bits of the expanded
  // device type and the device id), as command 0's reply would give it.
  Address LongAddress() const;
  // The 8-bit device type of a HART 5 or 6 device (the low byte of the
  // expanded type).
  std::uint8_t DeviceType() const { return static_cast<std::uint8_t>(expanded_device_type & 0xFF); }
};
constexpr std::size_t kSubDeviceSummarySize = 48;
constexpr std::size_t kSubDeviceSummaryMinSize = 44;
Bytes EncodeSubDeviceSummary(const SubDeviceSummary& summary);
// Throws FrameError(kReplyTooShort) for fewer than 44 bytes.
SubDeviceSummary DecodeSubDeviceSummary(std::span<const std::uint8_t> data);

// The expanded device type HART 5 and 6 devices are known by in HART 7
// tables: the manufacturer in the high byte, the device type in the low.
constexpr std::uint16_t ExpandedDeviceType(std::uint8_t manufacturer, std::uint8_t device_type) {
  return static_cast<std::uint16_t>((manufacturer << 8) | device_type);
}

// Command 77: the request to send, and the reply that carries the
// sub-device's answer. The embedded frames have no preambles and no check
// byte.
struct SubDeviceRequest {
  std::uint8_t card = 0;
  std::uint8_t channel = 0;
  std::uint8_t preambles = 5;  // the gateway sends this many to the sub-device
  Frame frame;                 // a request (STX)
};
Bytes EncodeSubDeviceRequest(const SubDeviceRequest& request);
// Throws FrameError (kTruncated, kUnknownDelimiter, kByteCountMismatch).
SubDeviceRequest DecodeSubDeviceRequest(std::span<const std::uint8_t> data);

struct SubDeviceReply {
  std::uint8_t card = 0;
  std::uint8_t channel = 0;
  Frame frame;  // the sub-device's reply (ACK)
};
Bytes EncodeSubDeviceReply(const SubDeviceReply& reply);
SubDeviceReply DecodeSubDeviceReply(std::span<const std::uint8_t> data);

}  // namespace hart
