/*
 * Simulates a flow meter at the frame level. Transact decodes a request, drops it unless it is
 * addressed to this meter (or is a broadcast command 11 carrying the meter's tag), applies any
 * queued fault, and otherwise dispatches the command through Execute to a reader or writer. The
 * reply is then encoded through EncodeReply with the status from TakeDeviceStatus. Successful
 * writes set configuration_changed_, which command 38 clears. A cold start is reported once and
 * raised again after command 42. Setters outside the protocol let the host set the flow, the
 * write-protect switch and the injected status bits, and queue faults per command or on the nth
 * configuration write. BurstFrame runs the burst command through Transact itself.
 */
#include "device/simulated_meter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "device/meter_tables.h"
#include "device/reply.h"

namespace device {

using namespace meter_tables;

// --- construction and setters ------------------------------------------------

SimulatedMeter::SimulatedMeter() : SimulatedMeter(MeterIdentity{}) {}

SimulatedMeter::SimulatedMeter(MeterIdentity identity) : identity_(std::move(identity)) {
  // The packed encodings of tag, descriptor and message go into a scratch buffer only as a check
  // and are then dropped. Only the encoded date is kept.
  hart::Bytes check;  // refuse texts the meter could not send
  hart::PutPackedAscii(check, identity_.tag, 8);
  hart::PutPackedAscii(check, identity_.descriptor, 16);
  hart::PutPackedAscii(check, identity_.message, 32);
  hart::Bytes date;
  hart::PutDate(date, identity_.date);
  std::copy(date.begin(), date.end(), date_.begin());
  // The identity is cut to what the frames can carry: 24 bits of device ID and final assembly
  // number, and 6 bits of polling address.
  identity_.device_id &= 0xFFFFFF;
  identity_.final_assembly_number &= 0xFFFFFF;
  identity_.polling_address &= 0x3F;
}

// The value is in the flow unit selected now and stored in the base unit, so changing the flow
// unit later leaves the physical target as it is.
void SimulatedMeter::SetFlow(float value) { flow_target_ = value * FlowFactor(); }

void SimulatedMeter::SetWriteProtected(bool on) { write_protect_switch_ = on; }

// A round trip through the 8-character packed form, so the stored tag is exactly what command 13
// sends back and command 11 compares.
void SimulatedMeter::SetTag(const std::string& tag) {
  hart::Bytes check;
  hart::PutPackedAscii(check, tag, 8);
  identity_.tag = hart::GetPackedAscii(check, 8);
}

void SimulatedMeter::SetXmtrStatus(const std::array<std::uint8_t, 4>& bits) {
  xmtr_injected_ = bits;
}

void SimulatedMeter::FailNext(std::uint8_t command, std::uint8_t response_code) {
  // Each command has its own first-in first-out queue. One call adds one fault, and TakeFault uses
  // one per matching request.
  faults_[command].push_back({FaultKind::kFail, response_code});
}
void SimulatedMeter::SilenceNext(std::uint8_t command) {
  faults_[command].push_back({FaultKind::kSilence, 0});
}
void SimulatedMeter::CorruptNext(std::uint8_t command) {
  faults_[command].push_back({FaultKind::kCorrupt, 0});
}
void SimulatedMeter::CommunicationErrorNext(std::uint8_t command, std::uint8_t error_bits) {
  faults_[command].push_back({FaultKind::kCommunicationError, error_bits});
}

// --- frames ------------------------------------------------------------------

bool SimulatedMeter::IsMine(const hart::Address& address) const {
  // A short address matches on the polling address alone. A long address must match the low 6 bits
  // of the manufacturer, the device type and the 24-bit device ID.
  if (!address.is_long) return address.polling == identity_.polling_address;
  return address.manufacturer == (kManufacturerId & 0x3F) && address.device_type == kDeviceType &&
         address.device_id == identity_.device_id;
}

bool SimulatedMeter::HasUniqueId(std::span<const std::uint8_t, 5> unique_id) const {
  // The 5-byte unique ID holds the manufacturer in the low 6 bits of byte 0, the device type in
  // byte 1 and the device ID in bytes 2 to 4.
  return (unique_id[0] & 0x3F) == (kManufacturerId & 0x3F) && unique_id[1] == kDeviceType &&
         hart::GetUnsigned(unique_id.subspan(2, 3), 3) == identity_.device_id;
}

std::optional<hart::Bytes> SimulatedMeter::BurstFrame() {
  if (!BurstMode()) return std::nullopt;
  hart::Frame request;
  request.address = hart::Address::Long(kManufacturerId, kDeviceType, identity_.device_id);
  request.command = burst_command_;
  // The burst reply is built by running the burst command through Transact, so its queued faults
  // and status side effects apply here too.
  auto answer = Transact(hart::Encode(request, 0));
  if (!answer) return std::nullopt;
  const auto bytes = hart::WithoutPreambles(*answer);
  if (bytes.empty()) return std::nullopt;
  hart::Bytes frame(bytes.begin(), bytes.end());
  // The reply as a burst frame: BACK delimiter, check byte adjusted.
  const auto delimiter = static_cast<std::uint8_t>((frame[0] & ~0x07) | 0x01);
  // The check byte is the XOR of all frame bytes, so changing the delimiter requires XORing the
  // check byte with the same difference. For example, 0x86 becomes 0x81 and the check byte flips
  // by 0x07.
  frame.back() ^= static_cast<std::uint8_t>(frame[0] ^ delimiter);
  frame[0] = delimiter;
  return frame;
}

bool SimulatedMeter::TagMatches(Data data) const {
  hart::Bytes tag;
  hart::PutPackedAscii(tag, identity_.tag, 8);
  // The request's first 6 bytes must equal the meter's tag in packed form.
  return data.size() >= tag.size() && std::equal(tag.begin(), tag.end(), data.begin());
}

void SimulatedMeter::FaultWrite(int nth, std::optional<std::uint8_t> response_code) {
  // The nth configuration write from now is the one that fails. With nth 2, the next write passes
  // and the one after it fails; a missing code means no reply at all.
  writes_until_fault_ = nth;
  write_fault_code_ = response_code;
}

std::optional<SimulatedMeter::Fault> SimulatedMeter::TakeFault(std::uint8_t command) {
  static constexpr std::uint8_t kConfigurationWrites[] = {6,  17, 18, 19,  34,  35,
                                                          44, 49, 59, 108, 109, 145};
  // Only commands that change configuration count towards the write fault. Once the counter is
  // spent, this check stays off until FaultWrite is called again.
  if (writes_until_fault_ > 0 && std::find(std::begin(kConfigurationWrites),
                                           std::end(kConfigurationWrites),
                                           command) != std::end(kConfigurationWrites)) {
    if (--writes_until_fault_ == 0) {
      // When the counted write fault fires, it takes the place of any fault queued for that
      // command, and the queued fault stays for the next request.
      if (!write_fault_code_) return Fault{FaultKind::kSilence, 0};
      return Fault{FaultKind::kFail, *write_fault_code_};
    }
  }
  const auto it = faults_.find(command);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  const Fault fault = it->second.front();
  it->second.pop_front();
  return fault;
}

// The status byte of a reply; the cold start is reported once.
std::uint8_t SimulatedMeter::TakeDeviceStatus() {
  // Reading the status clears cold_start_, so only the first reply after a cold start carries the
  // bit.
  const std::uint8_t status = DeviceStatus();
  cold_start_ = false;
  return status;
}

std::optional<hart::Bytes> SimulatedMeter::Transact(std::span<const std::uint8_t> request) {
  hart::Frame frame;
  try {
    frame = hart::Decode(request);
  } catch (const hart::FrameError&) {
    return std::nullopt;
  }
  // The meter ignores frames that are themselves replies.
  if (frame.reply) return std::nullopt;
  const hart::Address& address = frame.address;
  const bool broadcast = address.is_long && address.manufacturer == 0 && address.device_type == 0 &&
                         address.device_id == 0;
  // Only command 11 answers the all-zero long address.
  if (!IsMine(address) && !(broadcast && frame.command == 11)) return std::nullopt;
  if (frame.command == 11) {  // only the device with the tag answers
    // A command 11 without a full tag gets no answer when broadcast; sent to the meter's own
    // address it reaches Execute and is refused as too short. With a full tag, the tag must match.
    if (frame.data.size() < 6 ? broadcast : !TagMatches(frame.data)) return std::nullopt;
  }

  const std::optional<Fault> fault = TakeFault(frame.command);
  if (fault && fault->kind == FaultKind::kSilence) return std::nullopt;

  ReplyContent reply;
  if (fault && fault->kind == FaultKind::kCommunicationError) {
    // A communication error sets the top bit of the response code and reports no device status,
    // and it does not consume the cold start flag.
    reply.response_code = static_cast<std::uint8_t>(0x80 | fault->code);
    reply.device_status = 0;
  } else if (fault && fault->kind == FaultKind::kFail) {
    reply.response_code = fault->code;
    reply.device_status = TakeDeviceStatus();
  } else {
    Reply result = Execute(frame.command, frame.data);
    reply.response_code = result.code;
    reply.data = std::move(result.data);
    reply.device_status = TakeDeviceStatus();
    // This is set after the status was taken, so the reply to command 42 itself does not show the
    // cold start but the next reply does.
    if (frame.command == 42 && result.code == kSuccess) cold_start_ = true;  // for the next reply
  }
  hart::Bytes bytes = EncodeReply(frame, request, std::move(reply), response_preambles_);
  // The fault flips the last byte of the encoded frame, which is its check byte, so the receiver
  // sees a parity error.
  if (fault && fault->kind == FaultKind::kCorrupt) bytes.back() ^= 0xFF;
  return bytes;
}

// --- commands ----------------------------------------------------------------

SimulatedMeter::Reply SimulatedMeter::Execute(std::uint8_t command, Data data) {
  Reply reply;
  hart::Bytes& out = reply.data;
  // Readers fill out directly. Writers return their own Reply, whose data echoes what was stored.
  // Unknown commands answer kNotImplemented.
  switch (command) {
    case 0:
      out = IdentityData();
      return reply;
    case 11:
      if (data.size() < 6) return Refuse(kTooFewBytes);
      out = IdentityData();
      return reply;
    case 1:
      hart::PutUnsigned(out, FlowUnits(), 1);
      hart::PutFloat(out, Flow());
      return reply;
    case 2:
      hart::PutFloat(out, AnalogValue());
      hart::PutFloat(out, PercentRange());
      return reply;
    case 3:
      // Four variables, each with its unit: the loop current, the flow, the totaliser and the
      // frequency in hertz.
      hart::PutFloat(out, AnalogValue());
      hart::PutUnsigned(out, FlowUnits(), 1);
      hart::PutFloat(out, Flow());
      hart::PutUnsigned(out, VolumeUnits(), 1);
      hart::PutFloat(out, Totalizer());
      hart::PutUnsigned(out, kUnitHertz, 1);
      hart::PutFloat(out, FrequencyValue());
      return reply;
    case 6:
      return WritePollingAddress(data);
    case 12:
      hart::PutPackedAscii(out, identity_.message, 32);
      return reply;
    case 13:
      hart::PutPackedAscii(out, identity_.tag, 8);
      hart::PutPackedAscii(out, identity_.descriptor, 16);
      out.insert(out.end(), date_.begin(), date_.end());
      return reply;
    case 14:
      hart::PutUnsigned(out, static_cast<std::uint32_t>(sensor_serial_number_), 3);
      hart::PutUnsigned(out, FlowUnits(), 1);
      hart::PutFloat(out, static_cast<float>(upper_sensor_limit_ / FlowFactor()));
      hart::PutFloat(out, static_cast<float>(lower_sensor_limit_ / FlowFactor()));
      hart::PutFloat(out, static_cast<float>(minimum_span_ / FlowFactor()));
      return reply;
    case 15: {
      // HART alarm selection code of the alarm type: low -> 1 "Lo", high -> 0 "Hi", else 251
      // "None".
      const std::uint8_t alarm = alarm_type_ == 0 ? 1 : alarm_type_ == 1 ? 0 : kUnitNone;
      hart::PutUnsigned(out, alarm, 1);
      hart::PutUnsigned(out, 0, 1);  // transfer function: linear
      hart::PutUnsigned(out, FlowUnits(), 1);
      hart::PutFloat(out, UpperRangeValue());
      hart::PutFloat(out, LowerRangeValue());
      // Damping() reports the value the meter stores, which is damping_ kept to two decimals.
      hart::PutFloat(out, Damping());
      hart::PutUnsigned(out, WriteProtected() ? 1 : 0, 1);
      hart::PutUnsigned(out, kManufacturerId, 1);  // private label distributor
      return reply;
    }
    case 16:
      hart::PutUnsigned(out, identity_.final_assembly_number, 3);
      return reply;
    case 17:
      return WriteMessage(data);
    case 18:
      return WriteTagDescriptorDate(data);
    case 19:
      return WriteFinalAssemblyNumber(data);
    case 34:
      return WriteDamping(data);
    case 35:
      return WriteRange(data);
    case 38:
      if (WriteProtected()) return Refuse(kWriteProtected);
      // Clearing the changed flag is itself refused under write protection, and it marks nothing
      // as changed.
      configuration_changed_ = false;
      return reply;
    case 40:
      return FixCurrent(data);
    case 42:
      MasterReset();
      return reply;
    case 44:
      return WriteFlowUnits(data);
    case 45:
      return TrimCurrent(false, data);
    case 46:
      return TrimCurrent(true, data);
    case 48: {
      const auto bits = XmtrStatus();
      out.assign(bits.begin(), bits.end());
      return reply;
    }
    case 49:
      return WriteSensorSerialNumber(data);
    case 59:
      return WritePreambles(data);
    case 108:
      return WriteBurst(false, data);
    case 109:
      return WriteBurst(true, data);
    case 144:
      return ReadMember(data);
    case 145:
      return WriteMember(data);
    default:
      return Refuse(kNotImplemented);
  }
}

hart::Bytes SimulatedMeter::IdentityData() const {
  // Byte 7 packs the hardware revision above the 3-bit signaling code, and the 3-byte device ID
  // that follows brings the block to 12 bytes.
  hart::Bytes out = {254,
                     kManufacturerId,
                     kDeviceType,
                     kRequestPreambles,
                     kUniversalRevision,
                     kTransmitterRevision,
                     identity_.software_revision,
                     static_cast<std::uint8_t>((identity_.hardware_revision << 3) |
                                               (identity_.physical_signaling_code & 0x07)),
                     identity_.device_flags};
  hart::PutUnsigned(out, identity_.device_id, 3);
  return out;
}

SimulatedMeter::Reply SimulatedMeter::WritePollingAddress(Data data) {
  if (data.empty()) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  // Only addresses 0 to 15 are accepted, even though the identity field can hold 6 bits.
  if (data[0] > 15) return Refuse(kInvalidSelection);
  identity_.polling_address = data[0];
  // A fixed current is dropped when the new address puts the meter in multidrop, because
  // FixCurrent refuses to leave it while in multidrop.
  if (Multidrop()) fixed_current_.reset();  // the loop current parks at 4 mA
  configuration_changed_ = true;
  return {kSuccess, {data[0]}};
}

SimulatedMeter::Reply SimulatedMeter::WriteMessage(Data data) {
  // 32 packed characters take 24 bytes.
  if (data.size() < 24) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  identity_.message = hart::GetPackedAscii(data, 32);
  configuration_changed_ = true;
  Reply reply;
  hart::PutPackedAscii(reply.data, identity_.message, 32);
  return reply;
}

SimulatedMeter::Reply SimulatedMeter::WriteTagDescriptorDate(Data data) {
  // The request holds the tag in bytes 0 to 5, the descriptor in bytes 6 to 17 and the date in
  // bytes 18 to 20.
  if (data.size() < 21) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  identity_.tag = hart::GetPackedAscii(data, 8);
  identity_.descriptor = hart::GetPackedAscii(data.subspan(6), 16);
  std::copy(data.begin() + 18, data.begin() + 21, date_.begin());
  identity_.date = hart::GetDate(date_);
  configuration_changed_ = true;
  // The reply is built by reading back the stored values, so it shows what the meter kept.
  return Execute(13, {});
}

SimulatedMeter::Reply SimulatedMeter::WriteFinalAssemblyNumber(Data data) {
  if (data.size() < 3) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  // The number is read as 3 bytes and so can never exceed 24 bits.
  identity_.final_assembly_number = hart::GetUnsigned(data, 3);
  configuration_changed_ = true;
  return Execute(16, {});
}

SimulatedMeter::Reply SimulatedMeter::WriteDamping(Data data) {
  if (data.size() < 4) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  const float value = hart::GetFloat(data);
  // The range is checked before rounding, so 0.005 is refused even though it would round up to
  // 0.01.
  if (!std::isfinite(value) || value > 100.0f) return Refuse(kTooHigh);
  if (value < 0.01f) return Refuse(kTooLow);
  // The meter keeps two decimals.
  const double hundredths = static_cast<double>(value) * 100.0;
  damping_ = std::round(hundredths) / 100.0;
  configuration_changed_ = true;
  // A small tolerance absorbs float error, so 0.3f (30.0000012 hundredths) counts as exact while
  // 0.125 rounds to 0.13 and answers kSetToNearest.
  const bool rounded = std::fabs(hundredths - std::round(hundredths)) > 1e-3;
  return {rounded ? kSetToNearest : kSuccess, FloatBytes(damping_)};
}

SimulatedMeter::Reply SimulatedMeter::WriteRange(Data data) {
  if (data.size() < 9) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  // data[0], the range unit, is information only: the values are in the flow unit.
  const double factor = FlowFactor();
  // Byte 1 starts the upper value and byte 5 the lower; both are converted to the base unit before
  // comparing with the sensor limits.
  const double upper = hart::GetFloat(data.subspan(1)) * factor;
  const double lower = hart::GetFloat(data.subspan(5)) * factor;
  if (!std::isfinite(upper) || !std::isfinite(lower)) return Refuse(kBothOutOfLimits);
  const bool lower_high = Above(lower, upper_sensor_limit_);
  const bool lower_low = Below(lower, lower_sensor_limit_);
  const bool upper_high = Above(upper, upper_sensor_limit_);
  const bool upper_low = Below(upper, lower_sensor_limit_);
  // Both values out of limits gives a single code. Otherwise the lower value is judged first, and
  // an upper value at or below the lower one counts as too low.
  if ((lower_high || lower_low) && (upper_high || upper_low)) return Refuse(kBothOutOfLimits);
  if (lower_high) return Refuse(kLowerTooHigh);
  if (lower_low) return Refuse(kLowerTooLow);
  if (upper_high) return Refuse(kUpperTooHigh);
  if (upper_low || upper <= lower) return Refuse(kUpperTooLow);
  upper_range_ = upper;
  lower_range_ = lower;
  configuration_changed_ = true;
  Reply reply;
  // A span under the minimum is still stored and only warned about.
  reply.code = Below(upper - lower, minimum_span_) ? kSpanTooSmall : kSuccess;
  hart::PutUnsigned(reply.data, FlowUnits(), 1);
  hart::PutFloat(reply.data, UpperRangeValue());
  hart::PutFloat(reply.data, LowerRangeValue());
  return reply;
}

SimulatedMeter::Reply SimulatedMeter::FixCurrent(Data data) {
  if (data.size() < 4) return Refuse(kTooFewBytes);
  const float value = hart::GetFloat(data);
  // Leaving the fixed-current mode is always allowed.
  if (value != 0.0f && WriteProtected()) return Refuse(kWriteProtected);
  if (Multidrop()) return Refuse(kInMultidrop);
  if (value == 0.0f) {
    fixed_current_.reset();
  } else {
    if (!std::isfinite(value) || value > kFixedCurrentHigh) return Refuse(kTooHigh);
    if (value < kFixedCurrentLow) return Refuse(kTooLow);
    fixed_current_ = value;
  }
  // The reply echoes the request's value, 0 included.
  return {kSuccess, FloatBytes(value)};
}

// The request holds the reference meter's reading of the output at the fixed
// current. The zero trim shifts the output by the difference; the gain trim
// turns the output about its 4 mA point, so it needs a fixed current well
// above 4 mA (20 mA in the trim procedure).
SimulatedMeter::Reply SimulatedMeter::TrimCurrent(bool gain, Data data) {
  if (data.size() < 4) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  if (Multidrop()) return Refuse(kInMultidrop);
  if (!fixed_current_) return Refuse(kNotInFixedCurrent);
  const double commanded = *fixed_current_;
  // The gain trim needs a fixed current of at least 5 mA, because the slope divides by its
  // distance from 4 mA.
  if (gain && commanded - 4.0 < 1.0) return Refuse(kNotInFixedCurrent);
  const float reading = hart::GetFloat(data);
  // The reading must lie within kTrimWindow of the fixed current, so at 20 mA it must be between
  // 19 and 21.
  if (!std::isfinite(reading) || reading > commanded + kTrimWindow) return Refuse(kTooHigh);
  if (reading < commanded - kTrimWindow) return Refuse(kTooLow);
  const double error = commanded - reading;
  if (gain) {
    // Trims add up over calls. For example, a fixed 20 mA read as 19.8 gives slope 0.2/16 =
    // 0.0125, so gain rises by 0.0125 and zero drops by 0.05. The 4 mA point stays put while 20 mA
    // rises by 0.2.
    const double slope = error / (commanded - 4.0);
    dac_gain_ += slope;
    dac_zero_ -= 4.0 * slope;
  } else {
    // For example, a fixed 4 mA read as 4.1 makes the zero 0.1 lower.
    dac_zero_ += error;
  }
  return {kSuccess, FloatBytes(reading)};
}

void SimulatedMeter::MasterReset() {
  // The reset only leaves fixed and simulated outputs. Configuration stays as it is, and Transact
  // raises the cold start afterwards.
  fixed_current_.reset();
  analog_simulation_ = 0;
  frequency_simulation_ = 0;
}

SimulatedMeter::Reply SimulatedMeter::WriteFlowUnits(Data data) {
  if (data.empty()) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  if (std::find(std::begin(kFlowUnitCodes), std::end(kFlowUnitCodes), data[0]) ==
      std::end(kFlowUnitCodes)) {
    return Refuse(kInvalidSelection);
  }
  // Ranges and limits stay in the base unit, so only the shown numbers change. For example, with
  // the unit changed to 17, an upper range of 0.6 m3/h reads as 10.
  flow_units_ = data[0];
  configuration_changed_ = true;
  return {kSuccess, {data[0]}};
}

SimulatedMeter::Reply SimulatedMeter::WriteSensorSerialNumber(Data data) {
  if (data.size() < 3) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  // This command needs the service code, as the service members of command 145 do.
  if (code_entry_ != kServiceCode) return Refuse(kAccessRestricted);
  sensor_serial_number_ = hart::GetUnsigned(data, 3);
  configuration_changed_ = true;
  Reply reply;
  hart::PutUnsigned(reply.data, static_cast<std::uint32_t>(sensor_serial_number_), 3);
  return reply;
}

SimulatedMeter::Reply SimulatedMeter::WritePreambles(Data data) {
  if (data.empty()) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  if (data[0] > 20) return Refuse(kTooHigh);
  if (data[0] < 2) return Refuse(kTooLow);
  // This count is used only for replies to requests that came with preambles.
  response_preambles_ = data[0];
  configuration_changed_ = true;
  return {kSuccess, {data[0]}};
}

SimulatedMeter::Reply SimulatedMeter::WriteBurst(bool mode, Data data) {
  if (data.empty()) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  const std::uint8_t value = data[0];
  // Command 109 sets burst mode to 0 or 1, and command 108 chooses burst command 1, 2 or 3.
  if (mode ? value > 1 : (value < 1 || value > 3)) return Refuse(kInvalidSelection);
  (mode ? burst_mode_ : burst_command_) = value;
  configuration_changed_ = true;
  return {kSuccess, {value}};
}

}  // namespace device
