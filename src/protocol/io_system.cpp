/*
 * Encodes and decodes the data fields of I/O-system commands 74, 84 and 77, moving between byte
 * vectors and their structs with multi-byte fields big-endian. Every decoder checks the length
 * before reading any index, so short input fails with a FrameError instead of reading past the
 * span. Command 77 carries a whole frame inside its data. The encoders write that frame through
 * Encode with no preambles and then drop its check byte. The decoders rebuild the check byte and
 * hand the bytes to Decode, which checks the delimiter and byte count as it would for any frame.
 */
#include "protocol/io_system.h"

#include <algorithm>

namespace hart {
namespace {

// Width of the command 84 long-tag field: the encoder pads shorter tags to it with NUL bytes, and
// the decoder always reads this many bytes from offset 12.
constexpr std::size_t kLongTagSize = 32;

// Throws kReplyTooShort when data holds fewer than size bytes; with what = "command 74 reply",
// size 8 and 5 bytes given, the detail reads "command 74 reply needs 8 bytes, got 5".
void Require(std::span<const std::uint8_t> data, std::size_t size, const char* what) {
  if (data.size() < size) {
    throw FrameError(Error::kReplyTooShort, std::string(what) + " needs " + std::to_string(size) +
                                                " bytes, got " + std::to_string(data.size()));
  }
}

// A frame without its check byte (the form command 77 carries).
Bytes WithoutCheckByte(const Frame& frame) {
  // Zero preambles make the bytes start at the delimiter, and since the check byte ends every
  // frame, pop_back removes exactly that byte.
  Bytes bytes = Encode(frame, 0);
  bytes.pop_back();
  return bytes;
}

// Decodes an embedded frame: the check byte is computed and appended first.
Frame DecodeEmbedded(std::span<const std::uint8_t> bytes) {
  Bytes whole(bytes.begin(), bytes.end());
  // The XOR of every embedded byte from the delimiter on is appended as the check byte, so
  // Decode's checksum test passes for a frame that starts at its delimiter, and a damaged embedded
  // frame can only fail on its length, delimiter or byte count.
  std::uint8_t check = 0;
  for (const std::uint8_t b : whole) check ^= b;
  whole.push_back(check);
  return Decode(whole);
}

}  // namespace

Bytes EncodeIoCapabilities(const IoCapabilities& caps) {
  // Bytes 0 to 2 hold the three one-byte counts, bytes 3 and 4 the device count, and bytes 5 to 7
  // the rest: 8 bytes in all, which is kIoCapabilitiesSize.
  Bytes out = {caps.max_cards, caps.channels_per_card, caps.sub_devices_per_channel};
  PutUnsigned(out, caps.devices_detected, 2);
  out.push_back(caps.max_delayed_responses);
  out.push_back(caps.master_mode);
  out.push_back(caps.retry_count);
  return out;
}

IoCapabilities DecodeIoCapabilities(std::span<const std::uint8_t> data) {
  Require(data, kIoCapabilitiesSize, "command 74 reply");
  IoCapabilities caps;
  caps.max_cards = data[0];
  caps.channels_per_card = data[1];
  caps.sub_devices_per_channel = data[2];
  // The offsets mirror EncodeIoCapabilities, and any bytes after the eighth are ignored.
  caps.devices_detected = static_cast<std::uint16_t>(GetUnsigned(data.subspan(3, 2), 2));
  caps.max_delayed_responses = data[5];
  caps.master_mode = data[6];
  caps.retry_count = data[7];
  return caps;
}

Address SubDeviceSummary::LongAddress() const {
  // Bits 8 to 13 of the expanded type become the manufacturer byte and bits 0 to 7 the device
  // type; 0x1A2B gives manufacturer 0x1A and type 0x2B, and 0xC12B gives manufacturer 0x01 because
  // the top two bits are masked off.
  return Address::Long(static_cast<std::uint8_t>((expanded_device_type >> 8) & 0x3F),
                       static_cast<std::uint8_t>(expanded_device_type & 0xFF), device_id);
}

Bytes EncodeSubDeviceSummary(const SubDeviceSummary& summary) {
  Bytes out;
  PutUnsigned(out, summary.index, 2);
  out.push_back(summary.card);
  out.push_back(summary.channel);
  PutUnsigned(out, summary.manufacturer, 2);
  PutUnsigned(out, summary.expanded_device_type, 2);
  PutUnsigned(out, summary.device_id, 3);
  out.push_back(summary.universal_revision);
  // The limit counts the string's bytes. A throw here discards out, so the caller never gets a
  // summary with the first 12 bytes written and nothing after them.
  if (summary.long_tag.size() > kLongTagSize) {
    throw FrameError(Error::kBadValue, "long tag '" + summary.long_tag + "' is over 32 characters");
  }
  out.insert(out.end(), summary.long_tag.begin(), summary.long_tag.end());
  // Pads to exactly 32 bytes; a 5-character tag gets 27 NULs, so the output reaches 12 + 32 = 44
  // bytes before the trailer.
  out.resize(out.size() + kLongTagSize - summary.long_tag.size(), 0);
  // The trailer is always written, so encoded summaries are 48 bytes long and decode with
  // has_trailer set.
  out.push_back(summary.device_revision);
  out.push_back(summary.profile);
  PutUnsigned(out, summary.private_label, 2);
  return out;
}

SubDeviceSummary DecodeSubDeviceSummary(std::span<const std::uint8_t> data) {
  Require(data, kSubDeviceSummaryMinSize, "command 84 reply");
  SubDeviceSummary s;
  s.index = static_cast<std::uint16_t>(GetUnsigned(data.subspan(0, 2), 2));
  s.card = data[2];
  s.channel = data[3];
  s.manufacturer = static_cast<std::uint16_t>(GetUnsigned(data.subspan(4, 2), 2));
  s.expanded_device_type = static_cast<std::uint16_t>(GetUnsigned(data.subspan(6, 2), 2));
  s.device_id = GetUnsigned(data.subspan(8, 3), 3);
  s.universal_revision = data[11];
  const auto tag = data.subspan(12, kLongTagSize);
  // The tag ends at the first NUL within the 32 bytes, or takes all 32 if there is none. Trailing
  // blanks are then trimmed, so "PT-101  " followed by NULs decodes to "PT-101".
  s.long_tag.assign(tag.begin(), std::find(tag.begin(), tag.end(), std::uint8_t{0}));
  while (!s.long_tag.empty() && s.long_tag.back() == ' ') s.long_tag.pop_back();
  // A reply of 44 to 47 bytes leaves the three trailer fields at zero and has_trailer false.
  if (data.size() >= kSubDeviceSummarySize) {
    s.has_trailer = true;
    s.device_revision = data[44];
    s.profile = data[45];
    s.private_label = static_cast<std::uint16_t>(GetUnsigned(data.subspan(46, 2), 2));
  }
  return s;
}

Bytes EncodeSubDeviceRequest(const SubDeviceRequest& request) {
  // Card, channel and the preamble count come first, then the embedded frame from its delimiter,
  // with no check byte.
  Bytes out = {request.card, request.channel, request.preambles};
  const Bytes frame = WithoutCheckByte(request.frame);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

SubDeviceRequest DecodeSubDeviceRequest(std::span<const std::uint8_t> data) {
  // Four bytes is the least that holds the three leading bytes and one frame byte; anything too
  // short to be a frame is then refused by Decode.
  if (data.size() < 4) {
    throw FrameError(Error::kTruncated, "command 77 request needs card, channel, preambles and a "
                                        "frame");
  }
  SubDeviceRequest request;
  request.card = data[0];
  request.channel = data[1];
  request.preambles = data[2];
  request.frame = DecodeEmbedded(data.subspan(3));
  // A reply frame decodes without error as well, so its type can only be refused after Decode has
  // run.
  if (request.frame.reply) {
    throw FrameError(Error::kUnexpectedFrameType, "command 77 carries a reply, not a request");
  }
  return request;
}

Bytes EncodeSubDeviceReply(const SubDeviceReply& reply) {
  // Unlike the request, the reply has no preamble count, so the frame starts at byte 2.
  Bytes out = {reply.card, reply.channel};
  const Bytes frame = WithoutCheckByte(reply.frame);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

SubDeviceReply DecodeSubDeviceReply(std::span<const std::uint8_t> data) {
  if (data.size() < 3) {
    throw FrameError(Error::kReplyTooShort, "command 77 reply needs card, channel and a frame");
  }
  SubDeviceReply reply;
  reply.card = data[0];
  reply.channel = data[1];
  reply.frame = DecodeEmbedded(data.subspan(2));
  // Mirrors the request check: only an ACK frame is accepted here.
  if (!reply.frame.reply) {
    throw FrameError(Error::kUnexpectedFrameType, "command 77 reply carries a request");
  }
  return reply;
}

}  // namespace hart
