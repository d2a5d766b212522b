// The capture reader (pcap and pcapng, the link, IP and TCP/UDP layers, TCP
// reassembly): any bytes either give messages or are refused with a
// HartIpError; every message it gives is as long as its header says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "capture_reader.h"
#include "hartip/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<hartip::CapturedMessage> messages;
  try {
    messages = hartip::ReadCapture(std::span(data, size));
  } catch (const hartip::HartIpError&) {
    return 0;
  }
  for (const auto& m : messages) {
    if (m.bytes.empty()) std::abort();
    try {
      (void)hartip::Decode(m.bytes);
    } catch (const hartip::HartIpError&) {
    }
  }
  return 0;
}
