// A simulated HART-IP gateway (an I/O system) with simulated sub-devices.
//
// The gateway is a HART 7 device of its own at polling address 0 and at its
// unique address: it answers command 0, 13, 20 and 48, the I/O-system
// commands 74 (capabilities, how many devices it found) and 84 (the identity
// summary of sub-device 1..N), and 77 (a command sent on to a sub-device by
// I/O card and channel). A request whose unique address names a sub-device
// goes straight to that sub-device, as a HART-IP gateway routes token-passing
// frames. Each sub-device is an independent simulated device (this
// flowmeter or the HART 7 transmitter) with its own device id, tag and
// process values; sub-device i (from 1) sits on card (i-1) /
// channels_per_card, channel (i-1) % channels_per_card.
//
// Not thread-safe: callers serialise Transact (the HART-IP server calls it
// under its device lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "device/device.h"
#include "device/simulated_meter.h"
#include "device/simulated_transmitter.h"
#include "protocol/hart.h"
#include "protocol/io_system.h"

namespace device {

// What kind of device each sub-device is.
enum class SubDeviceKind {
  kFlowmeter,          // this flowmeter (HART 5)
  kHart7Transmitter,   // the HART 7 pressure transmitter
  kMixed,              // odd sub-devices flowmeters, even ones transmitters
};

struct GatewayOptions {
  int sub_devices = 1;  // 1 to kMaxSubDevices
  SubDeviceKind kind = SubDeviceKind::kFlowmeter;
  std::uint32_t device_id = 0x0C0000;            // the gateway's own, 24 bits
  std::uint32_t first_sub_device_id = 0x0C0001;  // sub-device i gets first + i - 1
  std::string tag = "GATEWAY";                   // 8 packed-ASCII characters
  std::string sub_device_tag_prefix = "FT";      // flowmeter tags: prefix and the index
  std::string transmitter_tag_prefix = "PT";     // transmitter tags: prefix and the index
  int channels_per_card = 16;
  // Exchanges a host may keep in flight with this gateway (command 74).
  std::uint8_t max_in_flight = 8;
  // Moves each sub-device's clock with this time before it answers; empty:
  // the sub-devices' clocks stand still.
  std::function<std::chrono::steady_clock::time_point()> now;
};

class Gateway final : public Device {
 public:
  static constexpr std::uint16_t kManufacturerId = SimulatedMeter::kManufacturerId;
  static constexpr std::uint16_t kExpandedDeviceType = 0x11F0;
  static constexpr std::uint8_t kUniversalRevision = 7;
  static constexpr std::uint8_t kDeviceRevision = 1;
  static constexpr int kMaxSubDevices = 4096;

  // Throws std::invalid_argument naming a bad option.
  explicit Gateway(GatewayOptions options);

  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override;

  int SubDevices() const { return static_cast<int>(subs_.size()); }
  // Sub-device `index` (1 to SubDevices()); throws std::out_of_range, and
  // std::invalid_argument when it is not of the kind asked for.
  SimulatedMeter& SubDevice(int index);
  SimulatedTransmitter& Transmitter(int index);
  bool IsTransmitter(int index) const { return At(index).transmitter != nullptr; }
  hart::SubDeviceSummary Summary(int index) const;
  // A silent sub-device answers nothing, routed or through command 77 (its
  // channel is broken).
  void SetSilent(int index, bool silent);
  const GatewayOptions& Options() const { return options_; }
  hart::Address Address() const;

 private:
  struct Sub {
    std::unique_ptr<Device> device;
    SimulatedMeter* meter = nullptr;  // one of these two is `device`
    SimulatedTransmitter* transmitter = nullptr;
    bool silent = false;
    std::chrono::steady_clock::time_point advanced;
  };
  struct Reply {
    std::uint8_t code = 0;
    hart::Bytes data;
  };
  using Key = std::tuple<std::uint8_t, std::uint8_t, std::uint32_t>;  // unique address

  Sub MakeSub(int index) const;
  Sub& At(int index);
  const Sub& At(int index) const;
  std::optional<hart::Bytes> ToSubDevice(Sub& sub, std::span<const std::uint8_t> request);
  Reply Execute(std::uint8_t command, std::span<const std::uint8_t> data);
  Reply SendToSubDevice(std::span<const std::uint8_t> data);
  hart::Bytes IdentityData() const;

  GatewayOptions options_;
  std::vector<Sub> subs_;
  std::map<Key, int> by_address_;  // index into subs_
};

}  // namespace device
