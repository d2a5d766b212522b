// A multidrop loop of simulated devices: every request reaches every device
// and the one whose address matches answers; a bursting device's burst frame
// is the loop's. The loop owns its devices.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "device/device.h"

namespace device {

class Loop final : public Device {
 public:
  void Add(std::unique_ptr<Device> device) { devices_.push_back(std::move(device)); }
  const std::vector<std::unique_ptr<Device>>& Devices() const { return devices_; }

  // The answer of the first device that answers (on a sound loop only one does).
  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override;
  void Advance(double seconds) override;
  // The burst frame of the first device in burst mode.
  std::optional<hart::Bytes> BurstFrame() override;
  bool HasUniqueId(std::span<const std::uint8_t, 5> unique_id) const override;

 private:
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace device
