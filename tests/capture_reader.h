// The capture reader, for the tests, the fuzz target and its seed tool:
// HART-IP messages out of pcap and pcapng files. ddhost only writes captures
// (hartip/capture_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "hartip/message.h"

namespace hartip {

struct CapturedMessage {
  std::size_t packet = 0;  // 1-based packet number in the file
  bool udp = false;
  bool to_server = false;  // from the client side towards the HART-IP port
  Bytes bytes;             // one whole HART-IP message, not yet decoded
};

// Reads a classic pcap or a pcapng file (Ethernet, raw IP or BSD loopback;
// IPv4 or IPv6; TCP or UDP) and returns the HART-IP messages: TCP and UDP
// traffic to or from `port`, and UDP traffic of a client after it started at
// that port (servers may answer a session from another port). TCP payload is
// reassembled per direction, so a segment may hold several messages or part
// of one. Throws HartIpError(kBadCapture).
std::vector<CapturedMessage> ReadCapture(const std::filesystem::path& file,
                                         std::uint16_t port = kDefaultPort);
// The same for a capture already in memory; `name` stands for it in errors.
std::vector<CapturedMessage> ReadCapture(std::span<const std::uint8_t> data,
                                         std::uint16_t port = kDefaultPort,
                                         const std::string& name = "capture");

}  // namespace hartip
