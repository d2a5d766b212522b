// Which device on a link: the text a person gives for it, and how its unique
// (long) address is found. A link carries one device at polling address 0
// (point to point), several at their polling addresses (multidrop), or an I/O
// system (a gateway) that reaches its sub-devices by their unique addresses.
//
// The text, in front of the link and separated from it by '@':
//   LINK               the device at polling address 0
//   N@LINK             polling address N (0 to 63)
//   tag:TAG@LINK       the device whose tag (8 characters) is TAG, by command 11
//   long-tag:TEXT@LINK the device whose long tag is TEXT, by command 21 (HART 6 and later)
//   unique:HHHHHHHHHH@LINK  the unique address: 10 hex digits (manufacturer or
//                      expanded type bits, device type, 3 bytes of device id)
//   sub:N@LINK         sub-device N (from 1) of the gateway on the link, by commands 74 and 84
//   sub-tag:TEXT@LINK  the gateway's sub-device whose long tag is TEXT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/frame_exchange.h"
#include "protocol/hart.h"

namespace hart {

enum class SelectorKind : std::uint8_t {
  kPolling,
  kTag,
  kLongTag,
  kUnique,
  kSubDevice,
  kSubDeviceTag,
};

struct DeviceSelector {
  SelectorKind kind = SelectorKind::kPolling;
  std::uint8_t polling = 0;  // kPolling
  std::string text;          // kTag, kLongTag, kSubDeviceTag
  Address unique;            // kUnique
  int index = 0;             // kSubDevice

  static DeviceSelector Polling(std::uint8_t polling) {
    DeviceSelector s;
    s.polling = polling;
    return s;
  }
  static DeviceSelector SubDevice(int index) {
    DeviceSelector s;
    s.kind = SelectorKind::kSubDevice;
    s.index = index;
    return s;
  }
  static DeviceSelector SubDeviceTag(std::string long_tag) {
    DeviceSelector s;
    s.kind = SelectorKind::kSubDeviceTag;
    s.text = std::move(long_tag);
    return s;
  }
};

// A device text split: what selects the device, and the link's own text.
struct DeviceText {
  DeviceSelector selector;
  std::string link;
};

// Every form a device text takes, one per line, for an error that lists them.
std::string_view DeviceForms();

// Splits "SELECTOR@LINK" (the last '@'; a text without one is the device at
// polling address 0 of LINK). Throws std::invalid_argument naming what is
// wrong in the selector, with every form listed.
DeviceText ParseDeviceText(std::string_view text);
// The selector in the same grammar, ready to paste in front of "@LINK"
// (empty for polling address 0).
std::string FormatSelector(const DeviceSelector& selector);
// The whole text: FormatSelector + "@" + link, or the link alone.
std::string FormatDeviceText(const DeviceSelector& selector, std::string_view link);

// The unique address as 10 hex digits (the master bit left out).
std::string UniqueText(const Address& address);
// "polling address N" or "unique address HHHHHHHHHH", for messages.
std::string AddressText(const Address& address);

// The address a master first sends command 0 to: a polling address for
// kPolling, the unique address for every other kind, found on the link with
// commands 11, 21 or 74 and 84 as the selector asks. Throws FrameError
// (kNoAnswer) naming the selector when no device answers to it, and for a
// reply that is not one.
Address Resolve(FrameExchange& link, const DeviceSelector& selector);

// One request and its decoded reply; nothing when the device did not
// answer. Throws FrameError for a reply that is not one, or that answers
// another command.
std::optional<Frame> Exchange(FrameExchange& link, const Frame& request);

// The unique address a command 0, 11 or 21 reply names (the identity bytes
// 1, 2 and 9 to 11). Throws FrameError(kReplyTooShort) for fewer than 12 bytes.
Address UniqueAddressFromIdentity(std::span<const std::uint8_t> data);

}  // namespace hart
