/*
 * Turns received characters into HART frames one character at a time, and names the frame kinds
 * and link faults. Push runs a state machine from hunting for preambles through address, command,
 * byte count and data to the check byte, keeping a running XOR and a damaged flag. Gap ends a
 * frame cut short by silence, and Fail and Reset return the reader to hunting. A finished frame or
 * a fault comes back as a ReadResult, and Describe formats a finished frame as one line.
 */
#include "serial/frame_reader.h"

#include <fmt/format.h>

namespace serial {
namespace {

constexpr std::uint8_t kPreamble = 0xFF;

// The delimiter's low three bits choose the kind: 0x82 (long address, STX) gives kRequest and 0x06
// gives kReply, while any value with bit 5 or bit 6 set is refused, so the reader keeps hunting.
std::optional<FrameKind> KindOf(std::uint8_t delimiter) {
  if ((delimiter & 0x60) != 0) return std::nullopt;  // expansion bytes: not handled
  switch (delimiter & 0x07) {
    case 0x02: return FrameKind::kRequest;
    case 0x06: return FrameKind::kReply;
    case 0x01: return FrameKind::kBurst;
    default: return std::nullopt;
  }
}

}  // namespace

std::string_view FrameKindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::kRequest: return "STX";
    case FrameKind::kReply: return "ACK";
    case FrameKind::kBurst: return "BACK";
  }
  return "?";
}

std::string_view LinkFaultName(LinkFault fault) {
  switch (fault) {
    case LinkFault::kNoAnswer: return "no answer";
    case LinkFault::kCharacter: return "parity or framing error";
    case LinkFault::kChecksum: return "checksum error";
    case LinkFault::kGap: return "gap time-out inside a frame";
    case LinkFault::kCommunicationError: return "the device reported a communication error";
    case LinkFault::kEcho: return "echo differs from the request (collision)";
    case LinkFault::kBusBusy: return "the bus never fell quiet";
  }
  return "unknown fault";
}

void FrameReader::Reset() {
  state_ = State::kHunt;
  preambles_ = 0;
  damaged_ = false;
}

// Resetting before returning means the next character starts a new hunt, whatever the fault was.
ReadResult FrameReader::Fail(LinkFault fault, std::string detail) {
  Reset();
  ReadResult result;
  result.fault = fault;
  result.detail = std::move(detail);
  return result;
}

// Silence while hunting only drops the preamble count. Inside a frame the detail counts the bytes
// from the delimiter on: a short-address reply that stopped after its command byte reports 3
// bytes.
std::optional<ReadResult> FrameReader::Gap() {
  if (state_ == State::kHunt) {
    preambles_ = 0;
    return std::nullopt;
  }
  const std::size_t got = frame_.bytes.size();
  return Fail(LinkFault::kGap,
              fmt::format("{} frame stopped after {} byte{}", FrameKindName(frame_.kind), got,
                          got == 1 ? "" : "s"));
}

std::optional<ReadResult> FrameReader::Push(Character c) {
  if (state_ == State::kHunt) {
    // A damaged character between frames breaks the preamble run, so a following delimiter needs
    // two fresh FF bytes.
    if (c.error) {
      preambles_ = 0;
      return std::nullopt;
    }
    if (c.value == kPreamble) {
      ++preambles_;
      return std::nullopt;
    }
    // At least two FF bytes must come before a byte is taken as a delimiter; with fewer, or with a
    // byte KindOf refuses, the count is dropped.
    const auto kind = preambles_ >= 2 ? KindOf(c.value) : std::nullopt;
    if (!kind) {  // junk or noise between frames
      preambles_ = 0;
      return std::nullopt;
    }
    frame_ = SeenFrame{};
    frame_.kind = *kind;
    frame_.preambles = preambles_;
    frame_.bytes.push_back(c.value);
    frame_.address.is_long = (c.value & 0x80) != 0;
    // A long address is five bytes and a short one is a single byte. The check XOR starts from the
    // delimiter itself.
    address_left_ = frame_.address.is_long ? 5 : 1;
    check_ = c.value;
    damaged_ = false;
    state_ = State::kAddress;
    return std::nullopt;
  }
  // Every byte after the delimiter is kept, the check byte included. A damaged byte only marks the
  // frame, so its fault is reported once the frame's length has been followed to the end and the
  // reader is back in step.
  frame_.bytes.push_back(c.value);
  if (c.error) damaged_ = true;
  switch (state_) {
    case State::kHunt:
      break;
    case State::kAddress:
      check_ ^= c.value;
      if (--address_left_ == 0) {
        // b[1] is the first address byte, right after the delimiter. Bit 7 is the master, bit 6
        // the burst device, and the low six bits the manufacturer or polling address: 0x82 in a
        // short frame means primary master, polling address 2.
        const auto& b = frame_.bytes;
        frame_.primary_master = (b[1] & 0x80) != 0;
        frame_.burst_device = (b[1] & 0x40) != 0;
        frame_.address.primary_master = frame_.primary_master;
        if (frame_.address.is_long) {
          frame_.address.manufacturer = b[1] & 0x3F;
          frame_.address.device_type = b[2];
          frame_.address.device_id = (static_cast<std::uint32_t>(b[3]) << 16) |
                                     (static_cast<std::uint32_t>(b[4]) << 8) | b[5];
        } else {
          frame_.address.polling = b[1] & 0x3F;
        }
        state_ = State::kCommand;
      }
      break;
    case State::kCommand:
      check_ ^= c.value;
      frame_.command = c.value;
      state_ = State::kCount;
      break;
    case State::kCount:
      check_ ^= c.value;
      // This fails at once rather than at the check byte, which puts the reader straight back to
      // hunting.
      if (c.error) {  // the length is unknown: the rest cannot be followed
        return Fail(LinkFault::kCharacter, fmt::format("{} frame: parity or framing error in its byte count",
                                                       FrameKindName(frame_.kind)));
      }
      frame_.byte_count = c.value;
      data_left_ = c.value;
      // A zero count goes straight to the check byte, so a short-address frame without data is
      // five bytes: delimiter, address, command, count and check.
      state_ = data_left_ == 0 ? State::kCheck : State::kData;
      break;
    case State::kData:
      check_ ^= c.value;
      if (--data_left_ == 0) state_ = State::kCheck;
      break;
    case State::kCheck: {
      const std::size_t at = frame_.bytes.size();
      // A damaged character is checked before the checksum, so such a frame is a character fault
      // even when its XOR happens to match.
      if (damaged_) {
        return Fail(LinkFault::kCharacter, fmt::format("{} frame of {} bytes: a character arrived with "
                                                       "a parity or framing error",
                                                       FrameKindName(frame_.kind), at));
      }
      if (check_ != c.value) {
        return Fail(LinkFault::kChecksum,
                    fmt::format("{} frame: check byte 0x{:02X}, the frame's XOR is 0x{:02X}",
                                FrameKindName(frame_.kind), c.value, check_));
      }
      // The frame is moved out before Reset. Reset leaves frame_ as it is, and it is replaced at
      // the next delimiter.
      ReadResult result;
      result.frame = std::move(frame_);
      Reset();
      return result;
    }
  }
  return std::nullopt;
}

std::string Describe(const SeenFrame& f) {
  std::string address =
      f.address.is_long
          ? fmt::format("{:02X}:{:02X}:{:06X}", f.address.manufacturer, f.address.device_type,
                        f.address.device_id)
          : fmt::format("{}", f.address.polling);
  // The data starts after delimiter, address, command and count (4 bytes short, 8 long), and the
  // loop stops before the check byte, so a frame without data lists nothing and has no colon.
  const std::size_t header = f.address.is_long ? 8 : 4;
  std::string data;
  for (std::size_t i = header; i + 1 < f.bytes.size(); ++i) data += fmt::format(" {:02X}", f.bytes[i]);
  return fmt::format("{:<4} {} master, {}address {}, command {}, {} byte{}{}{}",
                     FrameKindName(f.kind), f.primary_master ? "primary" : "secondary",
                     f.burst_device ? "burst device, " : "", address, f.command, f.byte_count,
                     f.byte_count == 1 ? "" : "s", data.empty() ? "" : ":", data);
}

}  // namespace serial
