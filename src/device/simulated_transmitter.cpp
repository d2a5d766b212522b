/*
 * Simulates a HART pressure transmitter: Transact decodes a request, keeps only frames addressed
 * to this device (or tag-matched broadcasts for commands 11 and 21), and passes the command to
 * Execute, which reads or changes state_ and returns a response code and data bytes. EncodeReply
 * then wraps that data with the response code and DeviceStatus. Pressures are held in kPa and
 * converted to the selected PV unit only when sent, so a unit change does not move the range.
 * Every successful write goes through Changed, which raises the configuration-changed flag and
 * counter that command 38 later checks and clears.
 */
#include "device/simulated_transmitter.h"

#include <algorithm>
#include <cmath>

#include "device/reply.h"

namespace device {
namespace {

// Response codes the transmitter answers with.
enum Code : std::uint8_t {
  // Meanings are per command, so one number can carry two names: 9 is the counter mismatch of
  // command 38 and the lower-too-high of command 35, and 12 serves both command 35 and command 6.
  kSuccess = 0,
  kInvalidSelection = 2,
  kTooLarge = 3,
  kTooSmall = 4,
  kTooFewBytes = 5,
  kCounterMismatch = 9,    // command 38
  kLowerTooHigh = 9,       // command 35
  kLowerTooLow = 10,       // command 35
  kUpperTooHigh = 11,      // command 35
  kUpperTooLow = 12,       // command 35; command 6: invalid loop current mode
  kStatusMismatch = 14,    // command 48, a warning
  kTruncated = 30,         // command 9: fewer slots than asked
  kNotImplemented = 64,
};

// Device-variable codes (command 9).
constexpr std::uint8_t kPercentRange = 244;
// Codes 244 to 249 name derived or dynamic variables; 250 is the only higher code command 9
// accepts, and its slot is filled as unused.
constexpr std::uint8_t kLoopCurrentCode = 245;
constexpr std::uint8_t kFirstDynamic = 246;  // PV; SV, TV, QV follow
constexpr std::uint8_t kLastValid = 249;
constexpr std::uint8_t kNotUsed = 250;
constexpr std::uint8_t kDegC = 32;
constexpr std::uint8_t kPercent = 57;
constexpr std::uint8_t kMilliampere = 39;
constexpr std::uint8_t kPressureClass = 65;
constexpr std::uint8_t kTemperatureClass = 64;
constexpr std::uint8_t kGoodStatus = 0xC0;
constexpr std::uint8_t kUnknownSlotStatus = 0x30;

constexpr float kUpperSensorLimitKpa = 2000;
constexpr float kLowerSensorLimitKpa = -100;
constexpr float kMinimumSpanKpa = 10;
constexpr std::uint32_t kSensorSerial = 0x00B00B;
constexpr std::uint32_t kModuleSerial = 0x123456;  // command 128

// Pads with spaces or truncates to exactly `size` bytes, so "AB" at size 4 becomes "AB  ", and a
// longer text is cut.
void PutText(hart::Bytes& out, const std::string& text, int size) {
  std::string padded = text;
  padded.resize(static_cast<std::size_t>(size), ' ');
  out.insert(out.end(), padded.begin(), padded.end());
}

// Strips trailing spaces and NULs, so a tag of 32 blanks becomes the empty string.
std::string LongTagOf(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

bool Finite(float f) { return std::isfinite(f); }

// A text as packed ASCII gives it back (upper case, padding as decoded).
std::string RoundTrip(const std::string& text, int characters) {
  hart::Bytes packed;
  hart::PutPackedAscii(packed, text, characters);
  return hart::GetPackedAscii(packed, characters);
}

}  // namespace

// The factor multiplies a value in these units to give kPa. For example, 100 kPa shown in psi is
// 100 / 6.894757, about 14.5. An unknown code gives no value, which callers use to refuse the
// unit.
std::optional<float> SimulatedTransmitter::KpaPer(std::uint8_t units) {
  switch (units) {
    case 6:
      return 6.894757F;  // psi
    case 7:
      return 100.0F;  // bar
    case 8:
      return 0.1F;  // mbar
    case 11:
      return 0.001F;  // Pa
    case 12:
      return 1.0F;  // kPa
    case 237:
      return 1000.0F;  // MPa
    default:
      return std::nullopt;
  }
}

// Dereferences without a check, so it relies on pv_units always being a unit KpaPer knows; command
// 44 only stores such units.
float SimulatedTransmitter::InPvUnits(float kpa) const { return kpa / *KpaPer(state_.pv_units); }
float SimulatedTransmitter::Pv() const { return InPvUnits(state_.pressure_kpa); }

// For example, range 0 to 200 kPa at 50 kPa gives 25. WriteRange keeps the span at least
// kMinimumSpanKpa, so the divisor is not zero after any accepted range write.
float SimulatedTransmitter::PercentOfRange() const {
  return 100.0F * (state_.pressure_kpa - state_.lower_range_kpa) /
         (state_.upper_range_kpa - state_.lower_range_kpa);
}

// With the loop current disabled the output is parked at 4 mA. Otherwise 25 percent gives 4 + 16 *
// 0.25 = 8 mA, clamped to 3.8 to 20.5 mA.
float SimulatedTransmitter::LoopCurrent() const {
  if (!state_.loop_current_enabled) return 4.0F;
  return std::clamp(4.0F + 16.0F * PercentOfRange() / 100.0F, 3.8F, 20.5F);
}

std::uint8_t SimulatedTransmitter::DeviceStatus() const {
  std::uint8_t status = 0;
  if (state_.config_changed) status |= 0x40;
  if (state_.cold_start) status |= 0x20;
  const bool any = std::any_of(state_.additional_status.begin(), state_.additional_status.end(),
                               [](std::uint8_t b) { return b != 0; });
  // The more-status bit stays off once command 48 has acknowledged the current bits.
  if (any && !state_.status_acknowledged) status |= 0x10;
  if (!state_.loop_current_enabled) status |= 0x08;
  const float percent = PercentOfRange();
  // The thresholds are where LoopCurrent clamps: -1.25 percent gives 3.8 mA and 103.125 percent
  // gives 20.5 mA. Saturation is not reported while the current is disabled, since 0x08 is set
  // instead.
  if (state_.loop_current_enabled && (percent < -1.25F || percent > 103.125F)) status |= 0x04;
  if (state_.pressure_kpa > kUpperSensorLimitKpa || state_.pressure_kpa < kLowerSensorLimitKpa)
    status |= 0x01;
  return status;
}

void SimulatedTransmitter::Changed() {
  state_.config_changed = true;
  ++state_.config_change_counter;
}

bool SimulatedTransmitter::Mine(const hart::Address& address) const {
  // A short address compares only the low 6 bits of the polling byte. A long address compares the
  // 6-bit manufacturer part, the device-type byte and the 24-bit device id.
  if (!address.is_long) return (address.polling & 0x3F) == state_.polling_address;
  return (address.manufacturer & 0x3F) == ((kExpandedDeviceType >> 8) & 0x3F) &&
         address.device_type == (kExpandedDeviceType & 0xFF) &&
         (address.device_id & 0xFFFFFF) == state_.device_id;
}

bool SimulatedTransmitter::HasUniqueId(std::span<const std::uint8_t, 5> unique_id) const {
  // Bytes 0 and 1 are the expanded device type and bytes 2 to 4 the device id, checked the same
  // way as a long address.
  const auto device_id = static_cast<std::uint32_t>(hart::GetUnsigned(unique_id.subspan(2, 3), 3));
  return Mine(hart::Address::Long(unique_id[0], unique_id[1], device_id));
}

std::optional<hart::Bytes> SimulatedTransmitter::Transact(std::span<const std::uint8_t> request) {
  hart::Frame frame;
  try {
    frame = hart::Decode(request);
  } catch (const hart::FrameError&) {
    // A frame that fails to decode gets no answer at all, in the same way as one meant for another
    // device.
    return std::nullopt;
  }
  if (frame.reply) return std::nullopt;
  const hart::Address& a = frame.address;
  // The all-zero long address is a broadcast, and it is honoured only for the two
  // tag-identification commands.
  const bool broadcast = a.is_long && (a.manufacturer & 0x3F) == 0 && a.device_type == 0 &&
                         a.device_id == 0;
  const bool by_tag = frame.command == 11 || frame.command == 21;
  if (!Mine(a) && !(broadcast && by_tag)) return std::nullopt;
  // Identification by tag: only the device whose tag matches answers.
  if (frame.command == 11 &&
      (frame.data.size() < 6 || hart::GetPackedAscii(frame.data, 8) != RoundTrip(state_.tag, 8))) {
    return std::nullopt;
  }
  if (frame.command == 21 &&
      (frame.data.size() < 32 || LongTagOf(std::span(frame.data).first(32)) != state_.long_tag)) {
    return std::nullopt;
  }
  // Execute runs before DeviceStatus is read, so the reply already shows the effects of this
  // request, for example the configuration-changed bit after a write.
  Reply result = Execute(frame.command, frame.data);
  auto bytes = EncodeReply(frame, request, {result.code, DeviceStatus(), std::move(result.data)},
                           kPreambles);
  // Cleared only after encoding, so the cold-start bit appears in exactly one reply.
  state_.cold_start = false;
  return bytes;
}

SimulatedTransmitter::Reply SimulatedTransmitter::Identity() const {
  Reply r;
  hart::Bytes& d = r.data;
  d.push_back(254);
  hart::PutUnsigned(d, kExpandedDeviceType, 2);
  d.push_back(kPreambles);
  d.push_back(kUniversalRevision);
  d.push_back(kDeviceRevision);
  d.push_back(kSoftwareRevision);
  // The hardware revision sits in the top 5 bits. The low 3 bits stay zero as the physical
  // signalling code.
  d.push_back(static_cast<std::uint8_t>(kHardwareRevision << 3));  // Bell 202 current
  d.push_back(0);                                                  // flags
  hart::PutUnsigned(d, state_.device_id, 3);
  d.push_back(kPreambles);
  d.push_back(kDeviceVariables);
  hart::PutUnsigned(d, state_.config_change_counter, 2);
  d.push_back(state_.additional_status[6]);  // extended field device status
  hart::PutUnsigned(d, kManufacturerCode, 2);
  hart::PutUnsigned(d, kDistributorCode, 2);
  d.push_back(kProfile);
  return r;
}

SimulatedTransmitter::Reply SimulatedTransmitter::Execute(std::uint8_t command,
                                                          const hart::Bytes& data) {
  Reply r;
  hart::Bytes& d = r.data;
  // Appends one unit code and a float, the form each dynamic variable takes in commands 1 and 3.
  const auto dynamic = [&](std::uint8_t units, float value) {
    d.push_back(units);
    hart::PutFloat(d, value);
  };
  switch (command) {
    case 0:
    case 11:
    case 21:
      return Identity();
    case 1:
      dynamic(state_.pv_units, Pv());
      return r;
    case 2:
      hart::PutFloat(d, LoopCurrent());
      hart::PutFloat(d, PercentOfRange());
      return r;
    case 3:
      hart::PutFloat(d, LoopCurrent());
      // The PV, SV, TV and QV order here matches command 9, where even variable numbers are
      // pressures and odd ones are temperatures.
      dynamic(state_.pv_units, Pv());
      dynamic(kDegC, state_.sensor_temperature_c);
      dynamic(state_.pv_units, InPvUnits(state_.static_pressure_kpa));
      dynamic(kDegC, state_.electronics_temperature_c);
      return r;
    case 6:
    case 7:
      // Command 6 writes first and then answers exactly like command 7. A refused write returns
      // only its code.
      if (command == 6) {
        if (auto bad = WriteLoopConfiguration(data); bad.code != kSuccess) return bad;
      }
      d.push_back(state_.polling_address);
      d.push_back(state_.loop_current_enabled ? 1 : 0);
      return r;
    case 8:
      d = {kPressureClass, kTemperatureClass, kPressureClass, kTemperatureClass};
      return r;
    case 9:
      return DeviceVariables(data);
    case 12:
    case 17:
      if (command == 17) {
        // 24 bytes carry the 32 packed characters of the message.
        if (data.size() < 24) return {kTooFewBytes, {}};
        state_.message = hart::GetPackedAscii(data, 32);
        Changed();
      }
      hart::PutPackedAscii(d, state_.message, 32);
      return r;
    case 13:
    case 18:
      if (command == 18) {
        if (data.size() < 21) return {kTooFewBytes, {}};
        // The date at offset 18 is checked before anything is stored, so a bad date leaves the tag
        // and descriptor unchanged too.
        const std::string date = hart::GetDate(std::span(data).subspan(18, 3));
        if (hart::DateProblem(date)) return {kInvalidSelection, {}};
        state_.tag = hart::GetPackedAscii(data, 8);
        state_.descriptor = hart::GetPackedAscii(std::span(data).subspan(6), 16);
        state_.date = date;
        Changed();
      }
      hart::PutPackedAscii(d, state_.tag, 8);
      hart::PutPackedAscii(d, state_.descriptor, 16);
      hart::PutDate(d, state_.date);
      return r;
    case 14:
      hart::PutUnsigned(d, kSensorSerial, 3);
      d.push_back(state_.pv_units);
      hart::PutFloat(d, InPvUnits(kUpperSensorLimitKpa));
      hart::PutFloat(d, InPvUnits(kLowerSensorLimitKpa));
      hart::PutFloat(d, InPvUnits(kMinimumSpanKpa));
      return r;
    case 15:
      d.push_back(0);  // alarm high
      d.push_back(0);  // linear
      d.push_back(state_.pv_units);
      hart::PutFloat(d, InPvUnits(state_.upper_range_kpa));
      hart::PutFloat(d, InPvUnits(state_.lower_range_kpa));
      hart::PutFloat(d, state_.damping_s);
      d.push_back(0);         // not write protected
      d.push_back(kNotUsed);  // reserved
      d.push_back(0x01);      // PV analog channel
      return r;
    case 16:
    case 19:
      if (command == 19) {
        if (data.size() < 3) return {kTooFewBytes, {}};
        state_.final_assembly_number = hart::GetUnsigned(data, 3);
        Changed();
      }
      hart::PutUnsigned(d, state_.final_assembly_number, 3);
      return r;
    case 20:
    case 22:
      if (command == 22) {
        if (data.size() < 32) return {kTooFewBytes, {}};
        state_.long_tag = LongTagOf(std::span(data).first(32));
        Changed();
      }
      PutText(d, state_.long_tag, 32);
      return r;
    case 34: {
      if (data.size() < 4) return {kTooFewBytes, {}};
      const float damping = hart::GetFloat(data);
      // A NaN or infinite damping value is reported as too large. Accepted values lie from 0 to 60
      // seconds.
      if (!Finite(damping) || damping > 60) return {kTooLarge, {}};
      if (damping < 0) return {kTooSmall, {}};
      state_.damping_s = damping;
      Changed();
      hart::PutFloat(d, damping);
      return r;
    }
    case 35:
      return WriteRange(data);
    case 38:
      return ResetConfigurationChanged(data);
    case 44:
      if (data.empty()) return {kTooFewBytes, {}};
      // Only units with a kPa factor are accepted. The range stays in kPa, so only the shown
      // numbers change.
      if (!KpaPer(data[0])) return {kInvalidSelection, {}};
      state_.pv_units = data[0];
      Changed();
      d.push_back(data[0]);
      return r;
    case 48:
      return AdditionalStatus(data);
    case kDeviceSpecificCommand:
      hart::PutUnsigned(d, kModuleSerial, 3);
      return r;
    default:
      return {kNotImplemented, {}};
  }
}

SimulatedTransmitter::Reply SimulatedTransmitter::WriteLoopConfiguration(const hart::Bytes& data) {
  if (data.empty()) return {kTooFewBytes, {}};
  // Polling addresses run from 0 to 63. A mode byte above 1 is refused with code 12, which here
  // means an invalid loop current mode.
  if (data[0] > 63) return {kInvalidSelection, {}};
  // A one-byte request (an older host) leaves the loop current mode as it is.
  if (data.size() >= 2 && data[1] > 1) return {kUpperTooLow, {}};
  state_.polling_address = data[0];
  if (data.size() >= 2) state_.loop_current_enabled = data[1] == 1;
  Changed();
  return {};
}

SimulatedTransmitter::Reply SimulatedTransmitter::WriteRange(const hart::Bytes& data) {
  if (data.size() < 9) return {kTooFewBytes, {}};
  // The units byte applies only to this request's two values and is not stored as the PV unit.
  const auto per = KpaPer(data[0]);
  if (!per) return {kInvalidSelection, {}};
  const float upper = hart::GetFloat(std::span(data).subspan(1)) * *per;
  const float lower = hart::GetFloat(std::span(data).subspan(5)) * *per;
  if (!Finite(upper) || !Finite(lower)) return {kInvalidSelection, {}};
  // The checks run in this order: lower against both sensor limits, then upper against the high
  // limit, then the span. For example, in bar an upper of 1.0 and a lower of 0.95 become 100 and
  // 95 kPa, and 100 < 95 + 10 gives kUpperTooLow.
  if (lower > kUpperSensorLimitKpa) return {kLowerTooHigh, {}};
  if (lower < kLowerSensorLimitKpa) return {kLowerTooLow, {}};
  if (upper > kUpperSensorLimitKpa) return {kUpperTooHigh, {}};
  if (upper < lower + kMinimumSpanKpa) return {kUpperTooLow, {}};
  state_.upper_range_kpa = upper;
  state_.lower_range_kpa = lower;
  Changed();
  // Echoes the 9 request bytes, so the reply keeps the units the host sent.
  return {kSuccess, hart::Bytes(data.begin(), data.begin() + 9)};
}

SimulatedTransmitter::Reply SimulatedTransmitter::ResetConfigurationChanged(
    const hart::Bytes& data) {
  Reply r;
  // With fewer than 2 data bytes the flag is cleared without a check. On a counter mismatch the
  // flag stays set, but the current counter is still returned.
  if (data.size() >= 2 && hart::GetUnsigned(data, 2) != state_.config_change_counter) {
    r.code = kCounterMismatch;
  } else {
    state_.config_changed = false;
  }
  hart::PutUnsigned(r.data, state_.config_change_counter, 2);
  return r;
}

SimulatedTransmitter::Reply SimulatedTransmitter::DeviceVariables(const hart::Bytes& data) const {
  Reply r;
  if (data.empty()) return {kTooFewBytes, {}};
  // At most 8 slots are answered. Every requested code is validated before any output is built, so
  // one bad code refuses the whole request.
  const std::size_t slots = std::min<std::size_t>(data.size(), 8);
  for (std::size_t k = 0; k < slots; ++k) {
    if (data[k] > kLastValid && data[k] != kNotUsed) return {kInvalidSelection, {}};
  }
  hart::Bytes& d = r.data;
  d.push_back(state_.additional_status[6]);
  for (std::size_t k = 0; k < slots; ++k) {
    const std::uint8_t code = data[k];
    std::uint8_t units = kNotUsed;
    std::uint8_t classification = 0;
    float value = std::nanf("");
    std::uint8_t status = kUnknownSlotStatus;
    // For example, code 247 maps to variable 1, the sensor temperature, and a code below
    // kDeviceVariables is used directly. Other valid codes, including 250, fall through with the
    // unused unit, NaN and status 0x30.
    const int variable = code >= kFirstDynamic && code <= kLastValid ? code - kFirstDynamic
                         : code < kDeviceVariables                  ? code
                                                                    : -1;
    if (variable >= 0) {
      const bool pressure = variable % 2 == 0;
      units = pressure ? state_.pv_units : kDegC;
      classification = pressure ? kPressureClass : kTemperatureClass;
      value = variable == 0   ? Pv()
              : variable == 1 ? state_.sensor_temperature_c
              : variable == 2 ? InPvUnits(state_.static_pressure_kpa)
                              : state_.electronics_temperature_c;
      status = kGoodStatus;
    } else if (code == kPercentRange || code == kLoopCurrentCode) {
      units = code == kPercentRange ? kPercent : kMilliampere;
      value = code == kPercentRange ? PercentOfRange() : LoopCurrent();
      status = kGoodStatus;
    }
    d.push_back(code);
    d.push_back(classification);
    d.push_back(units);
    hart::PutFloat(d, value);
    d.push_back(status);
  }
  hart::PutUnsigned(d, 0x01234567, 4);  // slot 0 time stamp, 1/32 ms
  // When more than 8 codes were sent, the first 8 are still answered and the code is set to 30.
  if (data.size() > 8) r.code = kTruncated;
  return r;
}

SimulatedTransmitter::Reply SimulatedTransmitter::AdditionalStatus(const hart::Bytes& data) {
  const auto& status = state_.additional_status;
  Reply r;
  if (!data.empty()) {
    // The host sends back what it read to acknowledge it.
    if (data.size() != status.size()) return {kTooFewBytes, {}};
    if (!std::equal(data.begin(), data.end(), status.begin())) {
      r.code = kStatusMismatch;
    } else {
      state_.status_acknowledged = true;
    }
  }
  // The status bytes are returned whether or not an acknowledgement was sent or matched.
  r.data.assign(status.begin(), status.end());
  return r;
}

}  // namespace device
