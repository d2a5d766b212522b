// A simulated HART 7 pressure transmitter of another maker than the meter:
// four dynamic variables (pressure, sensor temperature, static pressure,
// electronics temperature), commands 0-3, 6-9, 11-22, 34, 35, 38, 44 and 48
// in their HART 7 form, one device-specific command (128, the sensor
// module's serial number), and response code 64 for every other command.
// It answers at its polling address and at its long address, which HART 7
// builds from the expanded device type.
//
// Pressure is held in kPa and shown in the selected pressure unit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/device.h"
#include "protocol/hart.h"

namespace device {

class SimulatedTransmitter final : public Device {
 public:
  static constexpr std::uint16_t kExpandedDeviceType = 0xE4A7;
  static constexpr std::uint16_t kManufacturerCode = 36;
  static constexpr std::uint16_t kDistributorCode = 36;
  static constexpr std::uint8_t kUniversalRevision = 7;
  static constexpr std::uint8_t kDeviceRevision = 3;
  static constexpr std::uint8_t kSoftwareRevision = 4;
  static constexpr std::uint8_t kHardwareRevision = 2;
  static constexpr std::uint8_t kPreambles = 5;
  static constexpr std::uint8_t kDeviceVariables = 4;
  static constexpr std::uint8_t kProfile = 1;  // process automation device
  static constexpr std::uint32_t kDefaultDeviceId = 0x3C5A01;
  static constexpr std::uint8_t kDeviceSpecificCommand = 128;

  // The state a host can read and write through the universal commands.
  struct State {
    std::uint32_t device_id = kDefaultDeviceId;
    std::uint8_t polling_address = 0;
    bool loop_current_enabled = true;
    std::string tag = "PT7SIM01";
    std::string descriptor = "HART 7 PRESSURE";
    std::string message = "SIMULATED HART 7 PRESSURE XMTR";
    std::string date = "2025-06-01";
    std::string long_tag = "Pressure transmitter PT-7 (sim)";
    std::uint32_t final_assembly_number = 700123;
    std::uint8_t pv_units = 12;  // kPa
    float lower_range_kpa = 0;
    float upper_range_kpa = 500;
    float damping_s = 0.5F;
    float pressure_kpa = 250;
    float sensor_temperature_c = 21.5F;
    float static_pressure_kpa = 101.325F;
    float electronics_temperature_c = 35;
    std::uint16_t config_change_counter = 0;
    bool config_changed = false;
    bool cold_start = true;  // until the first reply
    // Command 48 data as the device reports it (device-specific bytes first).
    std::array<std::uint8_t, 14> additional_status{0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool status_acknowledged = false;  // command 48 echoed since it last changed
  };

  SimulatedTransmitter() = default;
  explicit SimulatedTransmitter(State state) : state_(std::move(state)) {}

  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override;
  // Its unique id is the expanded device type and the device id.
  bool HasUniqueId(std::span<const std::uint8_t, 5> unique_id) const override;

  const State& state() const { return state_; }
  // Sets the measured pressure (kPa); out-of-range pressure saturates the loop
  // current and sets the limit bits.
  void SetPressure(float kpa) { state_.pressure_kpa = kpa; }

  // Derived values, as the replies carry them.
  float Pv() const;  // pressure in the PV unit
  float LoopCurrent() const;
  float PercentOfRange() const;
  float InPvUnits(float kpa) const;
  static std::optional<float> KpaPer(std::uint8_t units);  // nothing for a non-pressure unit

 private:
  struct Reply {
    std::uint8_t code = 0;
    hart::Bytes data;
  };
  Reply Execute(std::uint8_t command, const hart::Bytes& data);
  Reply Identity() const;
  Reply DeviceVariables(const hart::Bytes& data) const;
  Reply AdditionalStatus(const hart::Bytes& data);
  Reply WriteRange(const hart::Bytes& data);
  Reply WriteLoopConfiguration(const hart::Bytes& data);
  Reply ResetConfigurationChanged(const hart::Bytes& data);
  std::uint8_t DeviceStatus() const;
  void Changed();
  bool Mine(const hart::Address& address) const;

  State state_;
};

}  // namespace device
