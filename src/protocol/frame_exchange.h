// How request frames reach a HART device and its reply comes back: the one
// interface every link (in-process, HART-IP client, capture), every device
// and the HART-IP server share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/hart.h"

namespace hart {

class FrameExchange {
 public:
  virtual ~FrameExchange() = default;
  // Sends one request frame (with or without preambles); the reply frame's
  // bytes, or nothing when no answer came (a frame for another address, a
  // corrupt frame, a silence or a timeout).
  virtual std::optional<Bytes> Transact(std::span<const std::uint8_t> request) = 0;
  // The device on the link a master addresses first, when the link was
  // opened for one (a polling address, or a unique address a tag or a
  // gateway's sub-device resolved to); nothing: polling address 0.
  virtual std::optional<Address> Target() const { return std::nullopt; }

  // Preambles in front of a request (0 where the transport has none).
  virtual int Preambles() const { return 5; }

  // Requests the link keeps in flight at once: above 1, TransactAll sends
  // several before it waits for their replies.
  virtual int InFlight() const { return 1; }
  // Several requests that do not depend on each other's replies (reads: a
  // link may send one again); their replies in the same order, nothing for
  // one not answered. By default one Transact after the other.
  virtual std::vector<std::optional<Bytes>> TransactAll(std::span<const Bytes> requests) {
    std::vector<std::optional<Bytes>> replies;
    replies.reserve(requests.size());
    for (const Bytes& request : requests) replies.push_back(Transact(request));
    return replies;
  }
};

}  // namespace hart
