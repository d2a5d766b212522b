// The simulated Vantrel / 33 electromagnetic flowmeter: answers HART request
// frames the way the meter does, from a small process model (first-order
// damped flow, totaliser, batching, current and frequency output) and the
// meter's configuration.
//
// Process values are held in base units (flow m3/h, volume m3, line size mm)
// and converted to the selected engineering units on the wire, so a unit
// change (command 44, or 145 on the unit members) converts every shown value.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/device.h"
#include "protocol/hart.h"

namespace device {

// Who the meter is. The rest of the configuration starts from the factory
// settings of the constructor.
struct MeterIdentity {
  std::uint32_t device_id = 0x00A1B2;                       // 24 bits
  std::uint8_t polling_address = 0;                         // 0 to 15; not 0 means multidrop
  std::string tag = "VANTREL1";                             // 8 packed-ASCII characters
  std::string descriptor = "ELECTROMAG FLOW";               // 16
  std::string message = "VANTREL 33 ELECTROMAGNETIC FLOW";  // 32
  std::string date = "2024-03-15";                          // YYYY-MM-DD
  std::uint32_t final_assembly_number = 330204;             // 24 bits
  std::uint8_t software_revision = 2;
  std::uint8_t hardware_revision = 1;        // 5 bits
  std::uint8_t physical_signaling_code = 0;  // 3 bits: Bell 202 current
  std::uint8_t device_flags = 0;
};

class SimulatedMeter final : public Device {
 public:
  static constexpr std::uint8_t kManufacturerId = 17;
  static constexpr std::uint8_t kDeviceType = 50;
  static constexpr std::uint8_t kUniversalRevision = 5;
  static constexpr std::uint8_t kTransmitterRevision = 2;
  static constexpr std::uint8_t kRequestPreambles = 5;
  static constexpr int kServiceCode = 6027;  // code_entry value that opens the sensor members

  // Bits of device_status, the second status byte of every reply.
  static constexpr std::uint8_t kPvOutOfLimits = 0x01;         // flow beyond the sensor limits
  static constexpr std::uint8_t kOutputSaturated = 0x04;       // loop current clamped
  static constexpr std::uint8_t kOutputFixed = 0x08;           // fixed, simulated or multidrop
  static constexpr std::uint8_t kMoreStatusAvailable = 0x10;   // a command-48 bit is set
  static constexpr std::uint8_t kColdStart = 0x20;             // once, after command 42
  static constexpr std::uint8_t kConfigurationChanged = 0x40;  // until command 38

  SimulatedMeter();
  explicit SimulatedMeter(MeterIdentity identity);  // throws hart::FrameError on a bad text or date

  std::optional<hart::Bytes> Transact(std::span<const std::uint8_t> request) override;

  // Moves time on: the flow approaches its set value with the damping time
  // constant, the totaliser integrates the flow, a running batch counts.
  void Advance(double seconds) override;
  // The burst command's reply as a burst frame while burst mode is on.
  std::optional<hart::Bytes> BurstFrame() override;
  bool HasUniqueId(std::span<const std::uint8_t, 5> unique_id) const override;

  // Fault injection for the next request of `command` that the meter would
  // answer. Each call queues one fault; queued faults are used in order, one
  // per request. Silence and failures do not execute the request; a corrupted
  // reply does (the reply is damaged on its way back).
  void FailNext(std::uint8_t command, std::uint8_t response_code);  // this code, status bytes only
  void SilenceNext(std::uint8_t command);                           // no answer
  void CorruptNext(std::uint8_t command);                           // wrong check byte
  void CommunicationErrorNext(std::uint8_t command, std::uint8_t error_bits);  // 0x80|bits, 0
  // A fault for the `nth` configuration write from now on (counted from 1):
  // refused with `response_code` (status bytes only), or not answered when
  // there is none. Either way the write is not executed. Configuration
  // writes are commands 6, 17, 18, 19, 34, 35, 44, 49, 59, 108, 109 and 145.
  void FaultWrite(int nth, std::optional<std::uint8_t> response_code);

  // --- state for tests and tools -------------------------------------------
  const MeterIdentity& Identity() const { return identity_; }
  float Flow() const;          // measured (damped) flow in the flow unit
  float PercentRange() const;  // of the measured flow
  float LowerRangeValue() const;
  float UpperRangeValue() const;
  float Damping() const { return static_cast<float>(damping_); }
  std::uint8_t FlowUnits() const { return static_cast<std::uint8_t>(flow_units_); }
  std::uint8_t VolumeUnits() const { return static_cast<std::uint8_t>(volume_units_); }
  float AnalogValue() const;  // the loop current the meter commands and reports
  float LoopCurrent() const;  // the current the output actually drives (zero and gain errors)
  std::optional<float> FixedCurrent() const;
  float FrequencyValue() const;  // frequency output, Hz
  float Totalizer() const;       // in the volume unit
  float BatchCycles() const;
  int BatchStatus() const { return static_cast<int>(batch_status_); }
  std::array<std::uint8_t, 4> XmtrStatus() const;  // as command 48 reports it
  std::uint8_t DeviceStatus() const;               // as the next reply reports it
  bool ConfigurationChanged() const { return configuration_changed_; }
  bool WriteProtected() const;  // switch on, or code_entry -1
  int CodeEntry() const { return static_cast<int>(code_entry_); }
  std::uint8_t ResponsePreambles() const { return response_preambles_; }
  std::uint8_t BurstCommand() const { return burst_command_; }
  bool BurstMode() const { return burst_mode_ != 0; }

  // --- setters for tests ---------------------------------------------------
  void SetFlow(float value);        // the process flow in the flow unit; the reading follows damped
  void SetWriteProtected(bool on);  // the write-protect switch
  void SetTag(const std::string& tag);
  void SetXmtrStatus(const std::array<std::uint8_t, 4>& bits);  // added to the meter's own bits

 private:
  struct Member;  // one element of the variable array (commands 144 and 145)
  struct Reply {
    std::uint8_t code = 0;
    hart::Bytes data;
  };
  static Reply Refuse(std::uint8_t code) { return {code, {}}; }  // status bytes only
  enum class FaultKind { kFail, kSilence, kCorrupt, kCommunicationError };
  struct Fault {
    FaultKind kind;
    std::uint8_t code;
  };

  static const std::vector<Member>& Members();
  static const Member* FindMember(std::uint8_t index);

  bool IsMine(const hart::Address& address) const;
  bool TagMatches(std::span<const std::uint8_t> data) const;
  std::optional<Fault> TakeFault(std::uint8_t command);
  std::uint8_t TakeDeviceStatus();
  Reply Execute(std::uint8_t command, std::span<const std::uint8_t> data);

  // Command handlers.
  hart::Bytes IdentityData() const;
  Reply WritePollingAddress(std::span<const std::uint8_t> data);
  Reply WriteMessage(std::span<const std::uint8_t> data);
  Reply WriteTagDescriptorDate(std::span<const std::uint8_t> data);
  Reply WriteFinalAssemblyNumber(std::span<const std::uint8_t> data);
  Reply WriteDamping(std::span<const std::uint8_t> data);
  Reply WriteRange(std::span<const std::uint8_t> data);
  Reply FixCurrent(std::span<const std::uint8_t> data);
  Reply TrimCurrent(bool gain, std::span<const std::uint8_t> data);
  Reply WriteFlowUnits(std::span<const std::uint8_t> data);
  Reply WriteSensorSerialNumber(std::span<const std::uint8_t> data);
  Reply WritePreambles(std::span<const std::uint8_t> data);
  Reply WriteBurst(bool mode, std::span<const std::uint8_t> data);
  Reply ReadMember(std::span<const std::uint8_t> data) const;
  Reply WriteMember(std::span<const std::uint8_t> data);
  void MasterReset();

  // Variable array.
  std::uint8_t UnitCode(const Member& member) const;
  double Shown(const Member& member, double base) const;
  double Base(const Member& member, double shown) const;
  double ReadNumber(const Member& member) const;
  void EncodeMember(const Member& member, hart::Bytes& out) const;
  bool Offers(const Member& member, int value) const;
  std::pair<std::optional<double>, std::optional<double>> Limits(const Member& member) const;
  void SetBatchStatus(double value);

  // Process model.
  double FlowFactor() const;    // m3/h per flow unit
  double VolumeFactor() const;  // m3 per volume unit
  double LengthFactor() const;  // mm per length unit
  double Percent() const;
  double ProcessCurrent() const;
  double UpperCurrentLimit() const;
  std::optional<double> SimulationCurrent() const;
  bool Multidrop() const { return identity_.polling_address != 0; }
  bool OutputFixed() const;
  bool BatchRunning() const;
  void Step(double seconds);

  MeterIdentity identity_;
  std::array<std::uint8_t, 3> date_{};

  // Protocol state.
  std::uint8_t response_preambles_ = 5;
  std::uint8_t burst_command_ = 1;
  std::uint8_t burst_mode_ = 0;
  bool write_protect_switch_ = false;
  bool configuration_changed_ = false;
  bool cold_start_ = false;
  std::array<std::uint8_t, 4> xmtr_injected_{};
  std::map<std::uint8_t, std::deque<Fault>> faults_;
  int writes_until_fault_ = 0;  // 0: no write fault pending
  std::optional<std::uint8_t> write_fault_code_;

  // Measurement (base units: m3/h, m3, mm). Numeric settings are held as
  // double whatever their width on the wire.
  double flow_target_ = 12.5;
  double flow_ = 12.5;
  double lower_range_ = 0;
  double upper_range_ = 100;
  double upper_sensor_limit_ = 1000;
  double lower_sensor_limit_ = -1000;
  double minimum_span_ = 0.5;
  double damping_ = 2;
  double totalizer_ = 0;
  double totalizer_overflow_ = 0;
  double flow_units_ = 19;    // Cum/h
  double volume_units_ = 43;  // Cum
  double length_units_ = 49;  // mm
  double us_conversion_ = 2;  // US: 42.0 gallons per barrel
  double range1_ = 100;
  double range_switch_ = 0;
  double range2_ = 50;
  double range_status_ = 0;
  double low_flow_cutoff_ = 0;
  double noise_suppression_ = 0;
  double empty_pipe_control_ = 0;
  double empty_pipe_delay_ = 2;
  double flow_mode_ = 0;
  double flow_direction_ = 0;
  double positive_zero_return_ = 0;

  // Current output. The actual current is commanded * gain + zero.
  std::optional<double> fixed_current_;
  double current_range_ = 3;  // 4-20 mA
  double alarm_type_ = 0;     // low
  double analog_simulation_ = 0;
  double dac_gain_ = 1.002;
  double dac_zero_ = 0.03;

  // Frequency / pulse output.
  double freq_pulse_switch_ = 0;
  double pulse_scaling_ = 0.01;
  double max_pulse_width_ = 0.1;
  double full_scale_frequency_ = 1000;
  double frequency_upper_range_ = 100;
  double freq_output_config_ = 0;
  double freq_alarm_ = 0;
  double frequency_simulation_ = 0;

  // Relays.
  double relay1_function_ = 0;
  double relay1_on_ = 80;
  double relay1_off_ = 70;
  double relay2_function_ = 5;
  double relay2_on_ = 80;
  double relay2_off_ = 70;

  // Batching.
  double batch_variable_ = 0;
  double batch_quantity_ = 1;
  double prewarn_quantity_ = 0.9;
  double compensation_quantity_ = 0;
  double batch_status_ = 0;  // 0 cancel, 1 start (running), 2 stop
  double batch_time_ = 0;    // seconds; 0 means no limit
  double batch_cycles_ = 0;
  double batch_volume_ = 0;
  double batch_elapsed_ = 0;
  bool batch_time_exceeded_ = false;

  // Display, access and amplifier.
  double display_damping_ = 1;
  double display_format_ = 2;
  double display_contrast_ = 50;
  double language_ = 0;
  double customer_code_ = 0;
  double code_entry_ = 0;
  double self_check_ = 0;
  std::string amplifier_software_ = "V3.01.00";
  std::string communication_software_ = "V2.04.00";
  double ecc_function_ = 0;
  double ecc_recovery_time_ = 10;
  double amplifier_mode_ = 0;
  double amplifier_delay_ = 100;
  double amplifier_revision_ = 30100;
  double system_options_ = 1;

  // Sensor and service (written only with the service code).
  double calibration_positive_ = 1;
  double calibration_negative_ = 1;
  double pipe_zero_ = 0;
  double tube_diameter_ = 100;
  double max_sampling_rate_ = 25;
  double act_sampling_rate_ = 12.5;
  double sensor_serial_number_ = 123456;
  double empty_pipe_electrode_ = 1;
  double ecc_polarity_ = 0;
};

}  // namespace device
