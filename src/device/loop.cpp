/*
 * Fans each call out to the loop's devices in the order they were added.
 */
#include "device/loop.h"

namespace device {

std::optional<hart::Bytes> Loop::Transact(std::span<const std::uint8_t> request) {
  std::optional<hart::Bytes> answer;
  // Every device hears the request (and acts on it), as on a wire.
  for (const auto& device : devices_) {
    auto reply = device->Transact(request);
    // The loop keeps going after the first answer so every device still sees the request; later
    // answers are dropped.
    if (reply && !answer) answer = std::move(reply);
  }
  return answer;
}

void Loop::Advance(double seconds) {
  for (const auto& device : devices_) device->Advance(seconds);
}

std::optional<hart::Bytes> Loop::BurstFrame() {
  // The order of Add decides whose frame wins when more than one device bursts.
  for (const auto& device : devices_) {
    if (auto frame = device->BurstFrame()) return frame;
  }
  return std::nullopt;
}

bool Loop::HasUniqueId(std::span<const std::uint8_t, 5> unique_id) const {
  for (const auto& device : devices_) {
    if (device->HasUniqueId(unique_id)) return true;
  }
  return false;
}

}  // namespace device
