// A simulated HART field device: it answers request frames like any link
// (request frame in, reply frame out, or no answer), and offers what a server
// in front of it may use. Every hook has a default for a device without it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/frame_exchange.h"
#include "protocol/hart.h"

namespace device {

class Device : public hart::FrameExchange {
 public:
  // Moves the device's time on by `seconds` (its process model, a running
  // batch). A device without a clock ignores it.
  virtual void Advance(double /*seconds*/) {}
  // What the device publishes now when it bursts: its burst command's reply
  // as a burst frame (burst delimiter, no preambles); nothing when it is not
  // in burst mode or cannot burst.
  virtual std::optional<hart::Bytes> BurstFrame() { return std::nullopt; }
  // True when the unique id (manufacturer, device type, three bytes of device
  // id) names this device; the manufacturer's two top bits are ignored.
  virtual bool HasUniqueId(std::span<const std::uint8_t, 5> /*unique_id*/) const { return false; }
};

}  // namespace device
