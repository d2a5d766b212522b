// The characters a serial HART link receives, as the UART hands them over
// (PARMRK marks included): any stream splits into good frames and named
// faults; every good frame is as long as its byte count says and decodes as
// a HART frame, but for a reply too short for its status bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/hart.h"
#include "serial/frame_reader.h"
#include "serial/port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  serial::FrameReader reader;
  const auto check = [](const std::optional<serial::ReadResult>& r) {
    if (!r) return;
    if (r->frame.has_value() == r->fault.has_value()) std::abort();  // one or the other
    if (!r->frame) return;
    const serial::SeenFrame& seen = *r->frame;
    const std::size_t address = (seen.bytes.front() & 0x80) != 0 ? 5 : 1;
    if (seen.bytes.size() != 1 + address + 2 + seen.byte_count + 1) std::abort();
    try {
      const hart::Frame frame = hart::Decode(seen.bytes);
      if (frame.command != seen.command) std::abort();
    } catch (const hart::FrameError&) {
      // Framed whole, refused by the decoder: only a reply too short to
      // hold its two status bytes may be.
      if (seen.kind == serial::FrameKind::kRequest || seen.byte_count >= 2) std::abort();
    }
  };
  // Byte 0x00 after 0xFE marks a character with an error; 0xFE 0x01 a silence.
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size && data[i + 1] <= 1) {
      if (data[i + 1] == 1) {
        check(reader.Gap());
      } else if (i + 2 < size) {
        check(reader.Push(serial::Character{data[i + 2], true}));
        ++i;
      }
      ++i;
      continue;
    }
    check(reader.Push(serial::Character{data[i], false}));
  }
  return 0;
}
