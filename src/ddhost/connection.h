// The device ddhost talks to, behind the master's link.
#pragma once

#include <memory>
#include <string>

#include "kernel/master.h"

namespace ddhost {

// A link to the device named by --device: "sim" (the built-in simulated
// meter, in process) or "hartip://HOST[:PORT][?udp]" (a HART-IP server).
// Throws std::invalid_argument for anything else.
std::unique_ptr<kernel::Link> Connect(const std::string& device);

}  // namespace ddhost
