// Splits a stream of received characters into HART frames: preambles (at
// least two FF), delimiter (STX, ACK or BACK; short or long address), address,
// command, byte count, data and check byte. A frame ends by its byte count,
// never by timing; a silence inside a frame is reported by the caller (Gap).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/hart.h"
#include "serial/fault.h"
#include "serial/port.h"

namespace serial {

enum class FrameKind { kRequest, kReply, kBurst };  // STX, ACK, BACK
std::string_view FrameKindName(FrameKind kind);

struct SeenFrame {
  FrameKind kind = FrameKind::kRequest;
  int preambles = 0;
  hart::Bytes bytes;  // from the delimiter to the check byte
  bool primary_master = false;  // address bit 7
  bool burst_device = false;    // address bit 6
  hart::Address address;        // master bit set as sent
  std::uint8_t command = 0;
  std::uint8_t byte_count = 0;
};

struct ReadResult {
  std::optional<SeenFrame> frame;  // a whole, good frame
  std::optional<LinkFault> fault;  // or why the frame failed: kCharacter, kChecksum or kGap
  std::string detail;
};

class FrameReader {
 public:
  // Takes one character; a result when a frame ended (good or failed).
  std::optional<ReadResult> Push(Character c);
  // The line fell silent longer than a frame allows: a frame being read is
  // lost with a gap fault; preambles alone are forgotten.
  std::optional<ReadResult> Gap();
  // Inside a frame (a delimiter was taken and its bytes are still coming).
  bool InFrame() const { return state_ != State::kHunt; }
  void Reset();

 private:
  enum class State { kHunt, kAddress, kCommand, kCount, kData, kCheck };
  ReadResult Fail(LinkFault fault, std::string detail);

  State state_ = State::kHunt;
  int preambles_ = 0;
  std::size_t address_left_ = 0;
  std::size_t data_left_ = 0;
  std::uint8_t check_ = 0;
  bool damaged_ = false;  // a character error inside the frame: reported at its end
  SeenFrame frame_;
};

// One line describing a frame: kind, master, address, command, data.
std::string Describe(const SeenFrame& frame);

}  // namespace serial
