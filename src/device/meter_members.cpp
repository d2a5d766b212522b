// The simulated meter's variable array (commands 144 and 145): its members,
// their units, limits and wire forms.
#include "device/simulated_meter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "device/meter_tables.h"

namespace device {

using namespace meter_tables;

// --- the variable array ------------------------------------------------------

struct SimulatedMeter::Member {
  // The number a master sends in byte 0 of commands 144 and 145; FindMember looks members up by
  // it.
  std::uint8_t index = 0;
  Wire wire = Wire::kFloat;
  Unit unit = Unit::kNone;
  Access access = Access::kReadWrite;
  // The field always holds the value in the base unit (m3/h for flow, m3 for volume). ReadNumber
  // converts it with Shown, and WriteMember converts it back with Base.
  double SimulatedMeter::*number = nullptr;  // nullptr: computed, trigger or text
  std::string SimulatedMeter::*text = nullptr;
  // A missing bound means no limit on that side. Limits() replaces these bounds for members 147
  // and 149, and WriteMember compares them after the float cast, with the margin from Above and
  // Below.
  std::optional<double> min, max;     // in the unit the member is shown in
  // A written enum value must be in this list, and Offers may narrow the list further depending on
  // other settings.
  std::vector<std::uint8_t> entries;  // enumerated members: the values offered

  // Each builder returns a changed copy, so a table entry can chain them, as in
  // f(...).Limits(...).As(...).
  Member Limits(std::optional<double> lo, std::optional<double> hi) const {
    Member m = *this;
    m.min = lo;
    m.max = hi;
    return m;
  }
  Member Entries(std::vector<std::uint8_t> values) const {
    Member m = *this;
    m.entries = std::move(values);
    return m;
  }
  Member As(Access a) const {
    Member m = *this;
    m.access = a;
    return m;
  }
  // The number of value bytes on the wire, after the index and unit bytes. WriteMember needs 2 +
  // Width bytes, so a float member takes 6. Text8 packs 8 characters into 6 bytes.
  int Width() const {
    switch (wire) {
      case Wire::kFloat:
        return 4;
      case Wire::kEnum:
        return 1;
      case Wire::kInt16:
        return 2;
      case Wire::kUint24:
        return 3;
      case Wire::kText8:
        return 6;
    }
    // No enumerator reaches this line; it only satisfies the compiler.
    return 0;
  }
};

// The table is a function-local static, so it is built on the first call and shared by every meter
// after that. The lambdas and local vectors only shape its entries: f gives a float, e an enum
// with its offered values, i a 16-bit integer, and text a read-only packed string. Every other
// entry keeps the read-write access of a default Member.
const std::vector<SimulatedMeter::Member>& SimulatedMeter::Members() {
  using M = SimulatedMeter;
  const auto number = [](std::uint8_t index, Wire wire, Unit unit, double M::*field) {
    Member m;
    m.index = index;
    m.wire = wire;
    m.unit = unit;
    m.number = field;
    return m;
  };
  const auto f = [&](std::uint8_t index, Unit unit, double M::*field) {
    return number(index, Wire::kFloat, unit, field);
  };
  const auto e = [&](std::uint8_t index, double M::*field, std::vector<std::uint8_t> entries) {
    return number(index, Wire::kEnum, Unit::kNone, field).Entries(std::move(entries));
  };
  const auto i = [&](std::uint8_t index, Unit unit, double M::*field) {
    return number(index, Wire::kInt16, unit, field);
  };
  const auto text = [](std::uint8_t index, std::string M::*field) {
    Member m;
    m.index = index;
    m.wire = Wire::kText8;
    m.access = Access::kReadOnly;
    m.text = field;
    return m;
  };
  const std::optional<double> none;
  // Member 2 offers the same codes that WriteFlowUnits accepts, so commands 44 and 145 agree on
  // the valid flow units.
  const std::vector<std::uint8_t> flow_units(std::begin(kFlowUnitCodes), std::end(kFlowUnitCodes));
  const std::vector<std::uint8_t> off_on = {0, 1};
  constexpr auto kRO = Access::kReadOnly;
  constexpr auto kService = Access::kService;

  // FindMember searches this list in this order. The float members with a null field (24, 40) are
  // read-only, and the int16 members with a null field (71, 81) are triggers, so WriteMember never
  // writes through a null pointer.
  static const std::vector<Member> members = {
      f(0, Unit::kFlow, &M::flow_).As(kRO),
      f(1, Unit::kVolume, &M::totalizer_).As(kRO),
      e(2, &M::flow_units_, flow_units),
      e(3, &M::volume_units_, {41, 236, 43, 40, 46, 244, 112}),
      e(4, &M::us_conversion_, {0, 1, 2, 3, 4, 5}),
      e(5, &M::length_units_, {49, 47}),
      f(16, Unit::kFlow, &M::range1_).Limits(0, none),
      e(17, &M::range_switch_, off_on),
      f(18, Unit::kFlow, &M::range2_).Limits(0, none),
      e(19, &M::range_status_, {0, 1}).As(kRO),
      f(20, Unit::kSeconds, &M::damping_).Limits(0.01, 100),
      e(21, &M::current_range_, {1, 3}),
      e(22, &M::alarm_type_, {0, 1, 2, 3}),
      e(23, &M::analog_simulation_, {0, 2, 3, 5, 6, 7, 8}),
      f(24, Unit::kMilliAmpere, nullptr).As(kRO),
      e(32, &M::freq_pulse_switch_, {0, 1}),
      f(33, Unit::kVolume, &M::pulse_scaling_),
      f(34, Unit::kSeconds, &M::max_pulse_width_).Limits(0.05, 2),
      i(35, Unit::kHertz, &M::full_scale_frequency_).Limits(2, 10000),
      f(36, Unit::kFlow, &M::frequency_upper_range_).Limits(0, none),
      e(37, &M::freq_output_config_, {0, 1, 2, 3}),
      e(38, &M::freq_alarm_, {0, 1, 2}),
      e(39, &M::frequency_simulation_, {0, 1, 2, 3, 4, 5}),
      f(40, Unit::kHertz, nullptr).As(kRO),
      e(48, &M::relay1_function_, {0, 1, 2, 3, 4, 5, 6}),
      f(49, Unit::kFlow, &M::relay1_on_).Limits(0, none),
      f(50, Unit::kFlow, &M::relay1_off_).Limits(0, none),
      e(51, &M::relay2_function_, {1, 3, 4, 5, 6}),
      f(52, Unit::kFlow, &M::relay2_on_).Limits(0, none),
      f(53, Unit::kFlow, &M::relay2_off_).Limits(0, none),
      e(64, &M::batch_variable_, off_on),
      f(65, Unit::kVolume, &M::batch_quantity_).Limits(0, none),
      f(66, Unit::kVolume, &M::prewarn_quantity_).Limits(0, none),
      f(67, Unit::kVolume, &M::compensation_quantity_),
      e(68, &M::batch_status_, {0, 1, 2}),
      i(69, Unit::kSeconds, &M::batch_time_).Limits(0, 30000),
      f(70, Unit::kNone, &M::batch_cycles_).As(kRO),
      i(71, Unit::kNone, nullptr).As(Access::kTrigger),
      i(80, Unit::kNone, &M::totalizer_overflow_).As(kRO),
      i(81, Unit::kNone, nullptr).As(Access::kTrigger),
      i(84, Unit::kSeconds, &M::display_damping_).Limits(0, 99),
      e(85, &M::display_format_, {1, 2, 3}),
      i(86, Unit::kPercent, &M::display_contrast_).Limits(0, 100),
      e(87, &M::language_, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
      e(112, &M::positive_zero_return_, off_on),
      i(113, Unit::kNone, &M::customer_code_).Limits(0, 9999),
      i(114, Unit::kNone, &M::code_entry_).Limits(-1, 9999),
      e(115, &M::self_check_, off_on),
      text(118, &M::amplifier_software_),
      text(119, &M::communication_software_),
      f(128, Unit::kFlow, &M::low_flow_cutoff_).Limits(0, none),
      e(129, &M::noise_suppression_, {0, 1, 2, 3}),
      e(130, &M::empty_pipe_control_, {0, 1, 2, 3}),
      e(131, &M::empty_pipe_delay_, {0, 1, 2, 3, 4, 5}),
      e(132, &M::flow_mode_, {0, 1}),
      e(133, &M::flow_direction_, {0, 1}),
      e(134, &M::ecc_function_, off_on),
      i(135, Unit::kSeconds, &M::ecc_recovery_time_).Limits(1, 255),
      e(136, &M::amplifier_mode_, {0, 1, 2, 3, 4}),
      i(137, Unit::kNone, &M::amplifier_delay_).Limits(10, 1000),
      f(144, Unit::kNone, &M::calibration_positive_).Limits(0.5, 2).As(kService),
      f(145, Unit::kNone, &M::calibration_negative_).Limits(0.5, 2).As(kService),
      i(146, Unit::kNone, &M::pipe_zero_).Limits(-1000, 1000).As(kService),
      f(147, Unit::kLength, &M::tube_diameter_).As(kService),  // limits follow the length unit
      f(148, Unit::kHertz, &M::max_sampling_rate_).Limits(1, 60).As(kService),
      f(149, Unit::kHertz, &M::act_sampling_rate_).As(kService),  // 1 to max_sampling_rate
      number(150, Wire::kUint24, Unit::kNone, &M::sensor_serial_number_).As(kService),
      e(151, &M::empty_pipe_electrode_, {0, 1}).As(kService),
      e(152, &M::ecc_polarity_, {0, 1}).As(kService),
      i(167, Unit::kNone, &M::amplifier_revision_).As(kRO),
      e(169, &M::system_options_, {0, 1, 2, 3, 4, 5}).As(kRO),
  };
  // The static outlives every caller, so pointers into it stay valid.
  return members;
}

// A linear search through the table. An unknown index gives null, which both command handlers turn
// into kInvalidSelection.
const SimulatedMeter::Member* SimulatedMeter::FindMember(std::uint8_t index) {
  for (const Member& m : Members()) {
    if (m.index == index) return &m;
  }
  return nullptr;
}

// Flow, volume and length members report the unit code currently selected by members 2, 3 and 5,
// so a reply always names the unit its number is in. The other kinds report a fixed code.
std::uint8_t SimulatedMeter::UnitCode(const Member& member) const {
  switch (member.unit) {
    case Unit::kNone:
      return kUnitNone;
    case Unit::kFlow:
      return static_cast<std::uint8_t>(flow_units_);
    case Unit::kVolume:
      return static_cast<std::uint8_t>(volume_units_);
    case Unit::kLength:
      return static_cast<std::uint8_t>(length_units_);
    case Unit::kSeconds:
      return kUnitSeconds;
    case Unit::kMilliAmpere:
      return kUnitMilliAmpere;
    case Unit::kHertz:
      return kUnitHertz;
    case Unit::kPercent:
      return kUnitPercent;
  }
  return kUnitNone;
}

// This converts a base value into the selected unit. For example, with flow unit 138 the factor is
// 1e-3, so a stored 0.5 m3/h is shown as 500.
double SimulatedMeter::Shown(const Member& member, double base) const {
  switch (member.unit) {
    case Unit::kFlow:
      return base / FlowFactor();
    case Unit::kVolume:
      return base / VolumeFactor();
    case Unit::kLength:
      return base / LengthFactor();
    default:
      return base;
  }
}

// This is the inverse of Shown: with flow unit 138, a written 500 becomes 0.5 in the base unit.
double SimulatedMeter::Base(const Member& member, double shown) const {
  switch (member.unit) {
    case Unit::kFlow:
      return shown * FlowFactor();
    case Unit::kVolume:
      return shown * VolumeFactor();
    case Unit::kLength:
      return shown * LengthFactor();
    default:
      return shown;
  }
}

// Members 24 and 40 have no field and are computed from the output model. Text members never reach
// this function, because EncodeMember handles them first.
double SimulatedMeter::ReadNumber(const Member& member) const {
  if (member.number != nullptr) return Shown(member, this->*member.number);
  if (member.index == 24) return AnalogValue();
  if (member.index == 40) return FrequencyValue();
  return 0;  // triggers read as 0
}

// This appends only the value, so the caller must already have put the index and unit bytes in
// place.
void SimulatedMeter::EncodeMember(const Member& member, hart::Bytes& out) const {
  if (member.wire == Wire::kText8) {
    hart::PutPackedAscii(out, this->*member.text, 8);
    return;
  }
  const double value = ReadNumber(member);
  switch (member.wire) {
    case Wire::kFloat:
      hart::PutFloat(out, static_cast<float>(value));
      break;
    case Wire::kEnum:
      // The enum and integer members are held as doubles, and std::lround rounds half away from
      // zero before the integer is packed.
      hart::PutUnsigned(out, static_cast<std::uint32_t>(std::lround(value)), 1);
      break;
    case Wire::kInt16:
      // The value is sent signed, so code_entry_ at -1, the locked state, reads back as -1.
      hart::PutSigned(out, static_cast<std::int32_t>(std::lround(value)), 2);
      break;
    case Wire::kUint24:
      hart::PutUnsigned(out, static_cast<std::uint32_t>(std::lround(value)), 3);
      break;
    case Wire::kText8:
      break;
  }
}

// The enumeration entries the description offers; three depend on other settings.
bool SimulatedMeter::Offers(const Member& member, int value) const {
  // The entry list is checked first, so a value outside it is refused before any rule that depends
  // on other settings. Relay 2 does not list value 2, so 2 fails here even though the rule below
  // would accept it.
  if (std::find(member.entries.begin(), member.entries.end(), value) == member.entries.end()) {
    return false;
  }
  switch (member.index) {
    case 23:  // analog_simulation_select: 22 mA with the 4-20 mA range, 25 mA with the 25 mA range
      if (value == 7) return current_range_ == 3;
      if (value == 8) return current_range_ == 1;
      return true;
    case 48:  // relay functions
    case 51:
      // Values 1 and 2 are offered only while empty_pipe_control_ is non-zero, value 3 only while
      // range_switch_ is on, and value 4 only while batch_variable_ is on.
      if (value == 1 || value == 2) return empty_pipe_control_ != 0;
      if (value == 3) return range_switch_ != 0;
      if (value == 4) return batch_variable_ != 0;
      return true;
    default:
      return true;
  }
}

// Two members have bounds that depend on other settings. Line size (147) takes 2 to 2000 when
// length_units_ is 49 and 0.08333 to 78 otherwise. The actual sampling rate (149) is capped by the
// current max_sampling_rate_.
std::pair<std::optional<double>, std::optional<double>> SimulatedMeter::Limits(
    const Member& member) const {
  if (member.index == 147) {  // line size, by length unit
    if (length_units_ == 49) return {2.0, 2000.0};
    return {0.08333, 78.0};
  }
  if (member.index == 149) return {1.0, max_sampling_rate_};
  return {member.min, member.max};
}

void SimulatedMeter::SetBatchStatus(double value) {
  // Starting from any other state clears the time-exceeded flag, so XmtrStatus stops reporting it.
  // Writing 1 again while the batch runs keeps the flag.
  if (value == 1 && batch_status_ != 1) batch_time_exceeded_ = false;
  if (value == 0) {  // cancel discards the batch; stop keeps it for a restart
    batch_volume_ = 0;
    batch_elapsed_ = 0;
  }
  // Value 2 changes only the status, so the accumulated volume and time carry on when the batch is
  // started again with 1.
  batch_status_ = value;
}

// The reply is the index, the current unit code and the encoded value. A trigger reads as 0, and a
// text member reads as 6 packed bytes.
SimulatedMeter::Reply SimulatedMeter::ReadMember(Data data) const {
  if (data.empty()) return Refuse(kTooFewBytes);
  const Member* member = FindMember(data[0]);
  if (member == nullptr) return Refuse(kInvalidSelection);
  Reply reply;
  reply.data = {member->index, UnitCode(*member)};
  EncodeMember(*member, reply.data);
  return reply;
}

// The checks run in a fixed order, and that order decides which response code wins: missing index,
// unknown index, write protection, byte count, access, decoding, enum offer, upper limit, then
// lower limit.
SimulatedMeter::Reply SimulatedMeter::WriteMember(Data data) {
  if (data.empty()) return Refuse(kTooFewBytes);
  const Member* member = FindMember(data[0]);
  if (member == nullptr) return Refuse(kInvalidSelection);
  // code_entry stays writable while it locks the meter: entering a code is how
  // the lock is opened. The write-protect switch locks it too.
  const bool unlocking = member->index == 114 && !write_protect_switch_;
  if (WriteProtected() && !unlocking) return Refuse(kWriteProtected);
  // Byte 0 is the index and byte 1 the unit, so a float member needs at least 6 bytes and an enum
  // member 3.
  if (data.size() < 2u + static_cast<std::size_t>(member->Width())) return Refuse(kTooFewBytes);
  if (member->access == Access::kReadOnly) return Refuse(kAccessRestricted);
  // A service member can be written only while code_entry_ equals the service code, so the code
  // has to be entered first through member 114.
  if (member->access == Access::kService && code_entry_ != kServiceCode) {
    return Refuse(kAccessRestricted);
  }
  // Byte 1 is never read. The value is taken to be in the unit currently shown for the member,
  // which is the same unit its limits are in.
  const Data value_bytes = data.subspan(2, static_cast<std::size_t>(member->Width()));
  double value = 0;
  switch (member->wire) {
    case Wire::kFloat:
      value = hart::GetFloat(value_bytes);
      break;
    case Wire::kEnum:
      value = hart::GetUnsigned(value_bytes, 1);
      break;
    case Wire::kInt16:
      value = hart::GetSigned(value_bytes, 2);
      break;
    case Wire::kUint24:
      value = hart::GetUnsigned(value_bytes, 3);
      break;
    case Wire::kText8:
      return Refuse(kAccessRestricted);
  }
  // Only a float can be NaN or infinite, and either one is refused as too high.
  if (!std::isfinite(value)) return Refuse(kTooHigh);
  if (member->wire == Wire::kEnum && !Offers(*member, static_cast<int>(value))) {
    return Refuse(kInvalidSelection);
  }
  const auto [lo, hi] = Limits(*member);
  // The bounds are compared as floats so that a limit such as 0.01, which arrives as the nearest
  // float, is not refused. Above and Below add a relative margin of 1e-6 on top of that.
  if (hi && Above(value, static_cast<float>(*hi))) return Refuse(kTooHigh);
  if (lo && Below(value, static_cast<float>(*lo))) return Refuse(kTooLow);

  Reply reply;
  reply.data = {member->index, UnitCode(*member)};
  // Only the value 1 acts. Any other value passes and is echoed without effect, and the reply
  // carries the raw request bytes because a trigger has nothing to read back.
  if (member->access == Access::kTrigger) {
    if (value == 1 && member->index == 71) batch_cycles_ = 0;
    if (value == 1 && member->index == 81) {
      totalizer_ = 0;
      totalizer_overflow_ = 0;
    }
    reply.data.insert(reply.data.end(), value_bytes.begin(), value_bytes.end());
    return reply;  // counter resets are no configuration change
  }
  // Batch status goes through SetBatchStatus, because starting or cancelling a batch also resets
  // batch progress.
  if (member->index == 68) {
    SetBatchStatus(value);
  } else {
    // The value is stored in the base unit. For example, with flow unit 17, writing 2 to member 16
    // stores 2 × 0.06 = 0.12.
    this->*member->number = Base(*member, value);
  }
  // Every non-trigger write marks the configuration changed, even when the new value equals the
  // old one. Command 38 clears the mark.
  configuration_changed_ = true;
  reply.data[1] = UnitCode(*member);  // the unit members change their own unit
  EncodeMember(*member, reply.data);
  return reply;
}

}  // namespace device
