// The device ddhost talks to, behind the master's link.
#pragma once

#include <memory>
#include <string>

#include "hartip/client.h"
#include "protocol/frame_exchange.h"

namespace ddhost {

// Seconds that pass on the in-process simulated meter with every exchange.
constexpr double kMeterStep = 0.1;

// From now on every link Connect makes writes the frames it exchanges to the
// pcap file `path` (--capture). Throws std::runtime_error when the file
// cannot be written.
void CaptureTo(const std::string& path);

// A link to the device named by --device: "sim" (the built-in simulated
// meter, in process) or "hartip://HOST[:PORT][?udp]" (a HART-IP server).
// Throws std::invalid_argument for anything else.
// `hartip_options` are the client's for a HART-IP device (the URL's own
// options override them).
std::unique_ptr<hart::FrameExchange> Connect(const std::string& device,
                                      hartip::ClientOptions hartip_options = {});

}  // namespace ddhost
