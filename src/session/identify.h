// Which device answers on a link, and which component describes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "protocol/frame_exchange.h"
#include "session/options.h"

namespace ddhost {

class Session;

// Identifies the device on `link` with the universal commands of its
// revision and picks the component that describes it (registry, --component,
// the library built next to ddhost); `generic` tells that none does and only
// universal commands may be sent (the session returned then only lends its
// tables).
std::unique_ptr<Session> ChooseComponent(const Options& options, hart::FrameExchange& link,
                                         bool& generic);

}  // namespace ddhost
