/*
 * Turns a device text such as tag:PT1@sim into a DeviceSelector and back, and resolves a selector
 * to the address a master talks to. ParseDeviceText splits at the last '@' and hands the front to
 * ParseSelector, which checks each prefix in turn and throws std::invalid_argument through Refuse
 * with the list of forms. Resolve needs no traffic for polling and unique selectors. For tags it
 * sends command 11 or 21 through Ask and Exchange. For sub-devices it first identifies the gateway
 * at polling address 0, then queries it with commands 74 and 84, and identity replies become
 * addresses through UniqueAddressFromIdentity.
 */
#include "protocol/addressing.h"

#include "protocol/echo.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <charconv>
#include <stdexcept>

#include "protocol/io_system.h"

namespace hart {
namespace {

// An 8-character tag packs into 6 bytes for command 11; a long tag fills 32 bytes for command 21.
constexpr std::size_t kTagCharacters = 8;
constexpr std::size_t kLongTagSize = 32;
// A polling address takes the low 6 bits of the short address byte, hence 63; a sub-device index
// travels as 2 bytes, hence 0xFFFF.
constexpr int kHighestPolling = 63;
constexpr int kHighestSubDevice = 0xFFFF;

// "sub:" cannot match a "sub-tag:..." text because of its colon, so the order of the tests in
// ParseSelector does not hide one form behind another.
constexpr std::string_view kTag = "tag:";
constexpr std::string_view kLongTag = "long-tag:";
constexpr std::string_view kUnique = "unique:";
constexpr std::string_view kSub = "sub:";
constexpr std::string_view kSubTag = "sub-tag:";

// A text for an error message: escaped, and cut so that a long input does
// not flood it.
std::string Cut(std::string_view text) { return Clipped(text, 40); }

// Every selector error ends with the full list of forms, so the accepted grammar shows next to
// what was wrong.
[[noreturn]] void Refuse(std::string_view what) {
  throw std::invalid_argument(std::string(what) + "; a device is one of:\n" +
                              std::string(DeviceForms()));
}

// A whole decimal number from `low` to `high`, or nothing.
std::optional<int> Number(std::string_view text, int low, int high) {
  // from_chars takes no '+' and no leading blank, and ptr must reach the end: "3" passes, "+3", "
  // 3" and "3x" do not, and "-1" parses but fails the range.
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) return {};
  return value;
}

Address ParseUnique(std::string_view hex) {
  // Exactly 10 hex digits, 40 bits, are required, so the parse below cannot fail or overflow.
  if (hex.size() != 10 || !std::all_of(hex.begin(), hex.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    Refuse("unique:" + Cut(hex) + " is not 10 hex digits");
  }
  std::uint64_t value = 0;
  std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  // The top two bits of the first digit pair are masked off. "113200A1B2" gives manufacturer 0x11,
  // device type 0x32 (the cast keeps the low byte of 0x1132) and id 0x00A1B2; "D1..." and "11..."
  // give the same address.
  return Address::Long(static_cast<std::uint8_t>((value >> 32) & 0x3F),
                       static_cast<std::uint8_t>(value >> 24),
                       static_cast<std::uint32_t>(value & 0xFFFFFF));
}

std::string LongTagText(std::string_view form, std::string_view text) {
  // The length is checked before trailing blanks go, so 32 characters followed by a blank are
  // refused.
  if (text.empty() || text.size() > kLongTagSize) {
    Refuse(std::string(form) + " takes 1 to 32 characters, not " + std::to_string(text.size()));
  }
  // A device pads its long tag with blanks: they are no part of it.
  std::string tag(text);
  while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\0')) tag.pop_back();
  if (tag.empty()) Refuse(std::string(form) + " holds only blanks");
  return tag;
}

DeviceSelector ParseSelector(std::string_view text) {
  DeviceSelector s;
  // The text after a prefix, which may be empty; each branch checks that case itself.
  const auto rest = [&](std::string_view prefix) { return text.substr(prefix.size()); };
  if (text.starts_with(kTag)) {
    s.kind = SelectorKind::kTag;
    const std::string_view tag = rest(kTag);
    if (tag.empty() || tag.size() > kTagCharacters) {
      Refuse("tag: takes 1 to 8 characters, not " + std::to_string(tag.size()));
    }
    // Packing then unpacking gives the tag as a device stores it: "tag:pt1" selects PT1, and a
    // character outside packed ASCII makes PutPackedAscii throw, which becomes the message below.
    Bytes packed;
    try {
      PutPackedAscii(packed, tag, kTagCharacters);
    } catch (const FrameError&) {
      Refuse("tag:" + Cut(tag) + " holds a character a tag cannot (letters, digits, blanks and "
             "@[\\]^_!\"#$%&'()*+,-./:;<=>? only)");
    }
    s.text = GetPackedAscii(packed, kTagCharacters);
    while (!s.text.empty() && s.text.back() == ' ') s.text.pop_back();
    if (s.text.empty()) Refuse("tag: holds only blanks");
  } else if (text.starts_with(kLongTag)) {
    s.kind = SelectorKind::kLongTag;
    s.text = LongTagText(kLongTag, rest(kLongTag));
  } else if (text.starts_with(kUnique)) {
    s.kind = SelectorKind::kUnique;
    s.unique = ParseUnique(rest(kUnique));
  } else if (text.starts_with(kSub)) {
    s.kind = SelectorKind::kSubDevice;
    const auto index = Number(rest(kSub), 1, kHighestSubDevice);
    if (!index) Refuse("sub:" + Cut(rest(kSub)) + " is not a sub-device index from 1 to 65535");
    s.index = *index;
  } else if (text.starts_with(kSubTag)) {
    s.kind = SelectorKind::kSubDeviceTag;
    s.text = LongTagText(kSubTag, rest(kSubTag));
  } else if (const auto polling = Number(text, 0, kHighestPolling)) {
    s.polling = static_cast<std::uint8_t>(*polling);
  } else {
    Refuse("'" + Cut(text) + "' in front of '@' is not a device");
  }
  return s;
}

// Only address, command and data are set; every other Frame field keeps its default.
std::optional<Frame> Ask(FrameExchange& link, const Address& address, std::uint8_t command,
                         Bytes data) {
  Frame request;
  request.address = address;
  request.command = command;
  request.data = std::move(data);
  return Exchange(link, request);
}

[[noreturn]] void Unanswered(const DeviceSelector& selector, std::string_view how) {
  throw FrameError(Error::kNoAnswer, "no device answers to " + FormatSelector(selector) + " (" +
                                         std::string(how) + ")");
}

// The identity reply to command 0, 11 or 21: its unique address.
Address Identified(const DeviceSelector& selector, std::string_view how,
                   const std::optional<Frame>& reply) {
  if (!reply) Unanswered(selector, how);
  // A nonzero response code counts as no device found, with the code in the message.
  if (reply->response_code != 0) {
    throw FrameError(Error::kNoAnswer, FormatSelector(selector) + ": " + std::string(how) +
                                           " answered with response code " +
                                           std::to_string(reply->response_code));
  }
  return UniqueAddressFromIdentity(reply->data);
}

Address SubDevice(FrameExchange& link, const DeviceSelector& selector) {
  // The gateway must sit at polling address 0; its command 0 identity gives the unique address the
  // later commands 74 and 84 go to.
  const std::optional<Frame> identity = Ask(link, Address::Short(0), 0, {});
  if (!identity) Unanswered(selector, "nothing answers command 0 at polling address 0, where the gateway would be");
  const Address gateway = Identified(selector, "command 0", identity);
  const std::optional<Frame> caps =
      Ask(link, gateway, static_cast<std::uint8_t>(IoCommand::kReadCapabilities), {});
  if (!caps || caps->response_code != 0) {
    Unanswered(selector, "the device at polling address 0 is not a gateway: command 74 refused");
  }
  const int count = DecodeIoCapabilities(caps->data).SubDevices();
  // Only sub:N is checked against the count; for sub-tag the count just bounds the scan.
  if (selector.kind == SelectorKind::kSubDevice && selector.index > count) {
    Unanswered(selector, "the gateway lists " + std::to_string(count) + " sub-device" +
                             (count == 1 ? "" : "s"));
  }
  // sub:2 on a gateway with 3 sub-devices asks index 2 alone; sub-tag asks 1 to count and returns
  // the first exact long-tag match. With 0 sub-devices the loop is empty and the error below is
  // thrown.
  const int first = selector.kind == SelectorKind::kSubDevice ? selector.index : 1;
  const int last = selector.kind == SelectorKind::kSubDevice ? selector.index : count;
  for (int index = first; index <= last; ++index) {
    Bytes data;
    // The index goes big-endian in 2 bytes: 2 becomes 00 02.
    PutUnsigned(data, static_cast<std::uint32_t>(index), 2);
    const std::optional<Frame> reply =
        Ask(link, gateway, static_cast<std::uint8_t>(IoCommand::kReadSubDeviceIdentity), data);
    // An index that is unanswered or refused is skipped, so one failing sub-device does not end a
    // sub-tag search.
    if (!reply || reply->response_code != 0) continue;
    const SubDeviceSummary summary = DecodeSubDeviceSummary(reply->data);
    if (selector.kind == SelectorKind::kSubDevice || summary.long_tag == selector.text) {
      return summary.LongAddress();
    }
  }
  Unanswered(selector, "commands 74 and 84 to the gateway");
}

}  // namespace

std::string_view DeviceForms() {
  return "  LINK                 the device at polling address 0 of LINK\n"
         "  N@LINK               polling address N (0 to 63), e.g. 3@serial:/dev/ttyUSB0\n"
         "  tag:TAG@LINK         the device with this tag, e.g. tag:VANTREL1@sim\n"
         "  long-tag:TEXT@LINK   the device with this long tag (HART 6 and later)\n"
         "  unique:HEX@LINK      the unique address, 10 hex digits, e.g. unique:113200A1B2@sim\n"
         "  sub:N@LINK           sub-device N of a gateway, e.g. sub:2@sim:gateway?meters=3\n"
         "  sub-tag:TEXT@LINK    the gateway's sub-device with this long tag\n"
         "LINK is sim, sim:hart7, sim:gateway?meters=N, hartip://HOST[:PORT][?udp] or "
         "serial:PATH";
}

DeviceText ParseDeviceText(std::string_view text) {
  // The last '@' splits, so a selector may hold '@' (packed ASCII allows it): "tag:A@B@sim"
  // selects tag A@B on link sim, while a link can never contain one.
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return {DeviceSelector{}, std::string(text)};
  DeviceText out{ParseSelector(text.substr(0, at)), std::string(text.substr(at + 1))};
  // "3@" is refused here, after its selector parsed.
  if (out.link.empty()) Refuse("no link after '@'");
  return out;
}

std::string FormatSelector(const DeviceSelector& s) {
  switch (s.kind) {
    case SelectorKind::kPolling:
      // Polling address 0 formats as empty, so FormatDeviceText gives the bare link, the form
      // ParseDeviceText reads as polling address 0.
      return s.polling == 0 ? std::string() : std::to_string(s.polling);
    case SelectorKind::kTag:
      return std::string(kTag) + s.text;
    case SelectorKind::kLongTag:
      return std::string(kLongTag) + s.text;
    case SelectorKind::kUnique:
      return std::string(kUnique) + UniqueText(s.unique);
    case SelectorKind::kSubDevice:
      return std::string(kSub) + std::to_string(s.index);
    case SelectorKind::kSubDeviceTag:
      return std::string(kSubTag) + s.text;
  }
  return {};
}

std::string FormatDeviceText(const DeviceSelector& selector, std::string_view link) {
  const std::string s = FormatSelector(selector);
  return s.empty() ? std::string(link) : s + "@" + std::string(link);
}

std::string UniqueText(const Address& address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The inverse of ParseUnique, with the same 6-bit mask on the manufacturer byte.
  const std::uint64_t value = (std::uint64_t{address.manufacturer & 0x3Fu} << 32) |
                              (std::uint64_t{address.device_type} << 24) |
                              (address.device_id & 0xFFFFFFu);
  std::string out(10, '0');
  // Digits fill from the right, one nibble each, so leading zeros stay and the text is always 10
  // characters.
  for (int i = 9, shift = 0; i >= 0; --i, shift += 4) out[static_cast<std::size_t>(i)] = kHex[(value >> shift) & 0xF];
  return out;
}

std::optional<Frame> Exchange(FrameExchange& link, const Frame& request) {
  // Only silence gives nothing: Encode throws past 255 data bytes, and Decode throws FrameError
  // for a malformed answer.
  const std::optional<Bytes> answer = link.Transact(Encode(request, link.Preambles()));
  if (!answer) return std::nullopt;
  Frame reply = Decode(*answer);
  if (!reply.reply) throw FrameError(Error::kUnexpectedFrameType, "a request came back");
  if (reply.command != request.command) {
    throw FrameError(Error::kUnexpectedCommand, "asked " + std::to_string(request.command) +
                                                    ", answered " + std::to_string(reply.command));
  }
  return reply;
}

std::string AddressText(const Address& address) {
  return address.is_long ? "unique address " + UniqueText(address)
                         : "polling address " + std::to_string(address.polling & 0x3F);
}

Address UniqueAddressFromIdentity(std::span<const std::uint8_t> data) {
  if (data.size() < 12) {
    throw FrameError(Error::kReplyTooShort,
                     "an identity reply holds 12 bytes or more, this one " +
                         std::to_string(data.size()));
  }
  return Address::Long(static_cast<std::uint8_t>(data[1] & 0x3F), data[2],
                       GetUnsigned(data.subspan(9, 3), 3));
}

Address Resolve(FrameExchange& link, const DeviceSelector& selector) {
  static const Address kBroadcast = Address::Long(0, 0, 0);
  switch (selector.kind) {
    case SelectorKind::kPolling:
      return Address::Short(selector.polling);
    case SelectorKind::kUnique:
      return selector.unique;
    case SelectorKind::kTag: {
      Bytes data;
      // The text is already uppercase and at most 8 characters, so this yields 6 bytes and does
      // not throw.
      PutPackedAscii(data, selector.text, kTagCharacters);
      return Identified(selector, "command 11", Ask(link, kBroadcast, 11, std::move(data)));
    }
    case SelectorKind::kLongTag: {
      // Zero-padded to 32 bytes: "PT1" becomes 3 bytes, then 29 zeros.
      Bytes data(selector.text.begin(), selector.text.end());
      data.resize(kLongTagSize, 0);
      return Identified(selector, "command 21", Ask(link, kBroadcast, 21, std::move(data)));
    }
    case SelectorKind::kSubDevice:
    case SelectorKind::kSubDeviceTag:
      return SubDevice(link, selector);
  }
  // Reached only for a kind value outside the enumerators.
  return Address::Short(0);
}

}  // namespace hart
