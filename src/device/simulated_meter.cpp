#include "device/simulated_meter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace device {
namespace {

using Data = std::span<const std::uint8_t>;

// Response codes.
constexpr std::uint8_t kSuccess = 0;
constexpr std::uint8_t kInvalidSelection = 2;
constexpr std::uint8_t kTooHigh = 3;
constexpr std::uint8_t kTooLow = 4;
constexpr std::uint8_t kTooFewBytes = 5;
constexpr std::uint8_t kWriteProtected = 7;
constexpr std::uint8_t kSetToNearest = 8;       // command 34
constexpr std::uint8_t kNotInFixedCurrent = 9;  // commands 45, 46
constexpr std::uint8_t kLowerTooHigh = 9;       // command 35
constexpr std::uint8_t kLowerTooLow = 10;       // command 35
constexpr std::uint8_t kUpperTooHigh = 11;      // command 35
constexpr std::uint8_t kInMultidrop = 11;       // commands 40, 45, 46
constexpr std::uint8_t kUpperTooLow = 12;       // command 35
constexpr std::uint8_t kBothOutOfLimits = 13;   // command 35
constexpr std::uint8_t kSpanTooSmall = 14;      // command 35, a warning: values taken
constexpr std::uint8_t kAccessRestricted = 16;
constexpr std::uint8_t kNotImplemented = 64;

// Unit codes of the engineering unit table.
constexpr std::uint8_t kUnitHertz = 38;
constexpr std::uint8_t kUnitMilliAmpere = 39;
constexpr std::uint8_t kUnitSeconds = 51;
constexpr std::uint8_t kUnitPercent = 57;
constexpr std::uint8_t kUnitNone = 251;

constexpr std::uint8_t kFlowUnitCodes[] = {24,  17,  138, 241, 242, 28,  131, 19, 16,
                                           136, 235, 23,  133, 134, 135, 26,  243};

constexpr double kLitre = 1e-3;  // m3
constexpr double kUsGallon = 3.785411784e-3;
constexpr double kImperialGallon = 4.54609e-3;
constexpr double kCubicFoot = 0.028316846592;

// Loop current limits.
constexpr double kMinimumCurrent = 3.8;
constexpr double kMaximumCurrent = 20.5;      // current range 3, 4-20 mA
constexpr double kMaximumCurrentWide = 22.0;  // current range 1, 4-20 mA (25 mA)
constexpr double kFixedCurrentLow = 3.5;
constexpr double kFixedCurrentHigh = 23.0;
constexpr double kTrimWindow = 1.0;  // a reference reading further off is refused

// Values in the variable array are compared after the float round trip, with
// a margin for unit conversions.
bool Above(double value, double limit) {
  return value > limit + 1e-6 * std::max(1.0, std::fabs(limit));
}
bool Below(double value, double limit) {
  return value < limit - 1e-6 * std::max(1.0, std::fabs(limit));
}

double Gallon(double us_conversion) { return us_conversion >= 4 ? kImperialGallon : kUsGallon; }

double Barrel(double us_conversion) {
  static constexpr double kGallonsPerBarrel[] = {31.0, 31.5, 42.0, 55.0, 36.0, 42.0};
  const auto i = static_cast<std::size_t>(std::clamp(us_conversion, 0.0, 5.0));
  return kGallonsPerBarrel[i] * Gallon(us_conversion);
}

hart::Bytes FloatBytes(double value) {
  hart::Bytes out;
  hart::PutFloat(out, static_cast<float>(value));
  return out;
}

enum class Wire : std::uint8_t { kFloat, kEnum, kInt16, kUint24, kText8 };
enum class Unit : std::uint8_t {
  kNone,
  kFlow,
  kVolume,
  kLength,
  kSeconds,
  kMilliAmpere,
  kHertz,
  kPercent
};
enum class Access : std::uint8_t {
  kReadWrite,
  kReadOnly,
  kTrigger,  // write only: 1 performs the action, reads give 0
  kService,  // written only while code_entry holds the service code
};

}  // namespace

// --- the variable array ------------------------------------------------------

struct SimulatedMeter::Member {
  std::uint8_t index = 0;
  Wire wire = Wire::kFloat;
  Unit unit = Unit::kNone;
  Access access = Access::kReadWrite;
  double SimulatedMeter::*number = nullptr;  // nullptr: computed, trigger or text
  std::string SimulatedMeter::*text = nullptr;
  std::optional<double> min, max;     // in the unit the member is shown in
  std::vector<std::uint8_t> entries;  // enumerated members: the values offered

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
    return 0;
  }
};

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
  const std::vector<std::uint8_t> flow_units(std::begin(kFlowUnitCodes), std::end(kFlowUnitCodes));
  const std::vector<std::uint8_t> off_on = {0, 1};
  constexpr auto kRO = Access::kReadOnly;
  constexpr auto kService = Access::kService;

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
  return members;
}

const SimulatedMeter::Member* SimulatedMeter::FindMember(std::uint8_t index) {
  for (const Member& m : Members()) {
    if (m.index == index) return &m;
  }
  return nullptr;
}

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

double SimulatedMeter::ReadNumber(const Member& member) const {
  if (member.number != nullptr) return Shown(member, this->*member.number);
  if (member.index == 24) return AnalogValue();
  if (member.index == 40) return FrequencyValue();
  return 0;  // triggers read as 0
}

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
      hart::PutUnsigned(out, static_cast<std::uint32_t>(std::lround(value)), 1);
      break;
    case Wire::kInt16:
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
      if (value == 1 || value == 2) return empty_pipe_control_ != 0;
      if (value == 3) return range_switch_ != 0;
      if (value == 4) return batch_variable_ != 0;
      return true;
    default:
      return true;
  }
}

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
  if (value == 1 && batch_status_ != 1) batch_time_exceeded_ = false;
  if (value == 0) {  // cancel discards the batch; stop keeps it for a restart
    batch_volume_ = 0;
    batch_elapsed_ = 0;
  }
  batch_status_ = value;
}

SimulatedMeter::Reply SimulatedMeter::ReadMember(Data data) const {
  if (data.empty()) return Refuse(kTooFewBytes);
  const Member* member = FindMember(data[0]);
  if (member == nullptr) return Refuse(kInvalidSelection);
  Reply reply;
  reply.data = {member->index, UnitCode(*member)};
  EncodeMember(*member, reply.data);
  return reply;
}

SimulatedMeter::Reply SimulatedMeter::WriteMember(Data data) {
  if (data.empty()) return Refuse(kTooFewBytes);
  const Member* member = FindMember(data[0]);
  if (member == nullptr) return Refuse(kInvalidSelection);
  // code_entry stays writable while it locks the meter: entering a code is how
  // the lock is opened. The write-protect switch locks it too.
  const bool unlocking = member->index == 114 && !write_protect_switch_;
  if (WriteProtected() && !unlocking) return Refuse(kWriteProtected);
  if (data.size() < 2u + static_cast<std::size_t>(member->Width())) return Refuse(kTooFewBytes);
  if (member->access == Access::kReadOnly) return Refuse(kAccessRestricted);
  if (member->access == Access::kService && code_entry_ != kServiceCode) {
    return Refuse(kAccessRestricted);
  }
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
  if (!std::isfinite(value)) return Refuse(kTooHigh);
  if (member->wire == Wire::kEnum && !Offers(*member, static_cast<int>(value))) {
    return Refuse(kInvalidSelection);
  }
  const auto [lo, hi] = Limits(*member);
  if (hi && Above(value, static_cast<float>(*hi))) return Refuse(kTooHigh);
  if (lo && Below(value, static_cast<float>(*lo))) return Refuse(kTooLow);

  Reply reply;
  reply.data = {member->index, UnitCode(*member)};
  if (member->access == Access::kTrigger) {
    if (value == 1 && member->index == 71) batch_cycles_ = 0;
    if (value == 1 && member->index == 81) {
      totalizer_ = 0;
      totalizer_overflow_ = 0;
    }
    reply.data.insert(reply.data.end(), value_bytes.begin(), value_bytes.end());
    return reply;  // counter resets are no configuration change
  }
  if (member->index == 68) {
    SetBatchStatus(value);
  } else {
    this->*member->number = Base(*member, value);
  }
  configuration_changed_ = true;
  reply.data[1] = UnitCode(*member);  // the unit members change their own unit
  EncodeMember(*member, reply.data);
  return reply;
}

// --- construction and setters ------------------------------------------------

SimulatedMeter::SimulatedMeter() : SimulatedMeter(MeterIdentity{}) {}

SimulatedMeter::SimulatedMeter(MeterIdentity identity) : identity_(std::move(identity)) {
  hart::Bytes check;  // refuse texts the meter could not send
  hart::PutPackedAscii(check, identity_.tag, 8);
  hart::PutPackedAscii(check, identity_.descriptor, 16);
  hart::PutPackedAscii(check, identity_.message, 32);
  hart::Bytes date;
  hart::PutDate(date, identity_.date);
  std::copy(date.begin(), date.end(), date_.begin());
  identity_.device_id &= 0xFFFFFF;
  identity_.final_assembly_number &= 0xFFFFFF;
  identity_.polling_address &= 0x3F;
}

void SimulatedMeter::SetFlow(float value) { flow_target_ = value * FlowFactor(); }

void SimulatedMeter::SetWriteProtected(bool on) { write_protect_switch_ = on; }

void SimulatedMeter::SetTag(const std::string& tag) {
  hart::Bytes check;
  hart::PutPackedAscii(check, tag, 8);
  identity_.tag = hart::GetPackedAscii(check, 8);
}

void SimulatedMeter::SetXmtrStatus(const std::array<std::uint8_t, 4>& bits) {
  xmtr_injected_ = bits;
}

void SimulatedMeter::FailNext(std::uint8_t command, std::uint8_t response_code) {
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

// --- process model -----------------------------------------------------------

double SimulatedMeter::FlowFactor() const {
  const double gal = Gallon(us_conversion_);
  const double bbl = Barrel(us_conversion_);
  switch (static_cast<int>(flow_units_)) {
    case 24:
      return kLitre * 3600;  // L/s
    case 17:
      return kLitre * 60;  // L/min
    case 138:
      return kLitre;  // L/h
    case 241:
      return 100 * kLitre * 60;  // hl/min
    case 242:
      return 100 * kLitre;  // hl/h
    case 28:
      return 3600;  // m3/s
    case 131:
      return 60;  // m3/min
    case 16:
      return gal * 60;  // gal/min
    case 136:
      return gal;  // gal/h
    case 235:
      return gal / 24;  // gal/d
    case 23:
      return gal * 1e6 / 24;  // Mgal/d
    case 133:
      return bbl * 60;  // bbl/min
    case 134:
      return bbl;  // bbl/h
    case 135:
      return bbl / 24;  // bbl/d
    case 26:
      return kCubicFoot * 3600;  // ft3/s
    case 243:
      return 1e-6 * 60;  // cc/min
    default:
      return 1;  // m3/h
  }
}

double SimulatedMeter::VolumeFactor() const {
  switch (static_cast<int>(volume_units_)) {
    case 41:
      return kLitre;
    case 236:
      return 100 * kLitre;
    case 40:
      return Gallon(us_conversion_);
    case 46:
      return Barrel(us_conversion_);
    case 244:
      return 1000 * Gallon(us_conversion_);
    case 112:
      return kCubicFoot;
    default:
      return 1;  // m3
  }
}

double SimulatedMeter::LengthFactor() const { return length_units_ == 47 ? 25.4 : 1.0; }

double SimulatedMeter::Percent() const {
  const double span = upper_range_ - lower_range_;
  return span == 0 ? 0 : (flow_ - lower_range_) / span * 100.0;
}

double SimulatedMeter::ProcessCurrent() const { return 4.0 + 16.0 * Percent() / 100.0; }

double SimulatedMeter::UpperCurrentLimit() const {
  return current_range_ == 1 ? kMaximumCurrentWide : kMaximumCurrent;
}

std::optional<double> SimulatedMeter::SimulationCurrent() const {
  switch (static_cast<int>(analog_simulation_)) {
    case 2:
      return 2.0;
    case 3:
      return 4.0;
    case 5:
      return 12.0;
    case 6:
      return 20.0;
    case 7:
      return 22.0;
    case 8:
      return 25.0;
    default:
      return std::nullopt;
  }
}

bool SimulatedMeter::OutputFixed() const {
  return fixed_current_.has_value() || SimulationCurrent().has_value() || Multidrop();
}

bool SimulatedMeter::BatchRunning() const { return batch_variable_ != 0 && batch_status_ == 1; }

float SimulatedMeter::Flow() const { return static_cast<float>(flow_ / FlowFactor()); }
float SimulatedMeter::PercentRange() const { return static_cast<float>(Percent()); }
float SimulatedMeter::LowerRangeValue() const {
  return static_cast<float>(lower_range_ / FlowFactor());
}
float SimulatedMeter::UpperRangeValue() const {
  return static_cast<float>(upper_range_ / FlowFactor());
}

float SimulatedMeter::AnalogValue() const {
  if (fixed_current_) return static_cast<float>(*fixed_current_);
  if (const auto simulated = SimulationCurrent()) return static_cast<float>(*simulated);
  if (Multidrop()) return 4.0f;
  return static_cast<float>(std::clamp(ProcessCurrent(), kMinimumCurrent, UpperCurrentLimit()));
}

float SimulatedMeter::LoopCurrent() const {
  return static_cast<float>(AnalogValue() * dac_gain_ + dac_zero_);
}

std::optional<float> SimulatedMeter::FixedCurrent() const {
  if (!fixed_current_) return std::nullopt;
  return static_cast<float>(*fixed_current_);
}

float SimulatedMeter::FrequencyValue() const {
  static constexpr double kSimulated[] = {0, 2, 10, 1000, 10000};  // selections 1 to 5
  const int simulation = static_cast<int>(frequency_simulation_);
  if (simulation >= 1 && simulation <= 5) return static_cast<float>(kSimulated[simulation - 1]);
  return static_cast<float>(std::max(0.0, Percent() / 100.0 * full_scale_frequency_));
}

float SimulatedMeter::Totalizer() const { return static_cast<float>(totalizer_ / VolumeFactor()); }
float SimulatedMeter::BatchCycles() const { return static_cast<float>(batch_cycles_); }

std::array<std::uint8_t, 4> SimulatedMeter::XmtrStatus() const {
  std::array<std::uint8_t, 4> bits = xmtr_injected_;
  if (SimulationCurrent()) bits[0] |= 0x02;
  if (frequency_simulation_ != 0) bits[0] |= 0x04;
  if (batch_time_exceeded_) bits[3] |= 0x04;
  if (BatchRunning()) bits[3] |= 0x10;
  return bits;
}

std::uint8_t SimulatedMeter::DeviceStatus() const {
  std::uint8_t status = 0;
  if (flow_ > upper_sensor_limit_ || flow_ < lower_sensor_limit_) status |= kPvOutOfLimits;
  if (!OutputFixed()) {
    const double current = ProcessCurrent();
    if (current < kMinimumCurrent || current > UpperCurrentLimit()) status |= kOutputSaturated;
  }
  if (OutputFixed()) status |= kOutputFixed;
  for (const std::uint8_t byte : XmtrStatus()) {
    if (byte != 0) status |= kMoreStatusAvailable;
  }
  if (cold_start_) status |= kColdStart;
  if (configuration_changed_) status |= kConfigurationChanged;
  return status;
}

bool SimulatedMeter::WriteProtected() const { return write_protect_switch_ || code_entry_ == -1; }

void SimulatedMeter::Advance(double seconds) {
  if (!std::isfinite(seconds)) return;
  // A running batch is followed in short steps so that it ends on time.
  while (seconds > 0) {
    const double step = BatchRunning() ? std::min(seconds, 0.1) : seconds;
    Step(step);
    seconds -= step;
  }
}

void SimulatedMeter::Step(double seconds) {
  // First-order lag towards the set flow, and its exact integral over the step.
  const double start = flow_;
  double integral = flow_target_ * seconds;  // m3/h * s
  if (damping_ > 0) {
    const double decay = std::exp(-seconds / damping_);
    flow_ = flow_target_ + (start - flow_target_) * decay;
    integral += (start - flow_target_) * damping_ * (1 - decay);
  } else {
    flow_ = flow_target_;
  }
  const double volume = integral / 3600.0;  // m3
  totalizer_ += volume;

  if (!BatchRunning()) return;
  batch_volume_ += volume;
  batch_elapsed_ += seconds;
  if (batch_volume_ >= batch_quantity_) {  // batch complete
    batch_cycles_ += 1;
    batch_status_ = 2;
    batch_volume_ = 0;
    batch_elapsed_ = 0;
  } else if (batch_time_ > 0 && batch_elapsed_ >= batch_time_) {
    batch_status_ = 2;
    batch_time_exceeded_ = true;
    batch_volume_ = 0;
    batch_elapsed_ = 0;
  }
}

// --- frames ------------------------------------------------------------------

bool SimulatedMeter::IsMine(const hart::Address& address) const {
  if (!address.is_long) return address.polling == identity_.polling_address;
  return address.manufacturer == (kManufacturerId & 0x3F) && address.device_type == kDeviceType &&
         address.device_id == identity_.device_id;
}

bool SimulatedMeter::TagMatches(Data data) const {
  hart::Bytes tag;
  hart::PutPackedAscii(tag, identity_.tag, 8);
  return data.size() >= tag.size() && std::equal(tag.begin(), tag.end(), data.begin());
}

void SimulatedMeter::FaultWrite(int nth, std::optional<std::uint8_t> response_code) {
  writes_until_fault_ = nth;
  write_fault_code_ = response_code;
}

std::optional<SimulatedMeter::Fault> SimulatedMeter::TakeFault(std::uint8_t command) {
  static constexpr std::uint8_t kConfigurationWrites[] = {6,  17, 18, 19,  34,  35,
                                                          44, 49, 59, 108, 109, 145};
  if (writes_until_fault_ > 0 && std::find(std::begin(kConfigurationWrites),
                                           std::end(kConfigurationWrites),
                                           command) != std::end(kConfigurationWrites)) {
    if (--writes_until_fault_ == 0) {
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
  if (frame.reply) return std::nullopt;
  const hart::Address& address = frame.address;
  const bool broadcast = address.is_long && address.manufacturer == 0 && address.device_type == 0 &&
                         address.device_id == 0;
  if (!IsMine(address) && !(broadcast && frame.command == 11)) return std::nullopt;
  if (frame.command == 11) {  // only the device with the tag answers
    if (frame.data.size() < 6 ? broadcast : !TagMatches(frame.data)) return std::nullopt;
  }

  const std::size_t preambles = static_cast<std::size_t>(
      std::find_if(request.begin(), request.end(), [](std::uint8_t b) { return b != 0xFF; }) -
      request.begin());
  const std::optional<Fault> fault = TakeFault(frame.command);
  if (fault && fault->kind == FaultKind::kSilence) return std::nullopt;

  hart::Frame reply;
  reply.reply = true;
  reply.address = frame.address;
  reply.command = frame.command;
  if (fault && fault->kind == FaultKind::kCommunicationError) {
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
    if (frame.command == 42 && result.code == kSuccess) cold_start_ = true;  // for the next reply
  }
  hart::Bytes bytes = hart::Encode(reply, preambles == 0 ? 0 : response_preambles_);
  if (fault && fault->kind == FaultKind::kCorrupt) bytes.back() ^= 0xFF;
  return bytes;
}

// --- commands ----------------------------------------------------------------

SimulatedMeter::Reply SimulatedMeter::Execute(std::uint8_t command, Data data) {
  Reply reply;
  hart::Bytes& out = reply.data;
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
  if (data[0] > 15) return Refuse(kInvalidSelection);
  identity_.polling_address = data[0];
  if (Multidrop()) fixed_current_.reset();  // the loop current parks at 4 mA
  configuration_changed_ = true;
  return {kSuccess, {data[0]}};
}

SimulatedMeter::Reply SimulatedMeter::WriteMessage(Data data) {
  if (data.size() < 24) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  identity_.message = hart::GetPackedAscii(data, 32);
  configuration_changed_ = true;
  Reply reply;
  hart::PutPackedAscii(reply.data, identity_.message, 32);
  return reply;
}

SimulatedMeter::Reply SimulatedMeter::WriteTagDescriptorDate(Data data) {
  if (data.size() < 21) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  identity_.tag = hart::GetPackedAscii(data, 8);
  identity_.descriptor = hart::GetPackedAscii(data.subspan(6), 16);
  std::copy(data.begin() + 18, data.begin() + 21, date_.begin());
  identity_.date = hart::GetDate(date_);
  configuration_changed_ = true;
  return Execute(13, {});
}

SimulatedMeter::Reply SimulatedMeter::WriteFinalAssemblyNumber(Data data) {
  if (data.size() < 3) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  identity_.final_assembly_number = hart::GetUnsigned(data, 3);
  configuration_changed_ = true;
  return Execute(16, {});
}

SimulatedMeter::Reply SimulatedMeter::WriteDamping(Data data) {
  if (data.size() < 4) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  const float value = hart::GetFloat(data);
  if (!std::isfinite(value) || value > 100.0f) return Refuse(kTooHigh);
  if (value < 0.01f) return Refuse(kTooLow);
  // The meter keeps two decimals.
  const double hundredths = static_cast<double>(value) * 100.0;
  damping_ = std::round(hundredths) / 100.0;
  configuration_changed_ = true;
  const bool rounded = std::fabs(hundredths - std::round(hundredths)) > 1e-3;
  return {rounded ? kSetToNearest : kSuccess, FloatBytes(damping_)};
}

SimulatedMeter::Reply SimulatedMeter::WriteRange(Data data) {
  if (data.size() < 9) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  // data[0], the range unit, is information only: the values are in the flow unit.
  const double factor = FlowFactor();
  const double upper = hart::GetFloat(data.subspan(1)) * factor;
  const double lower = hart::GetFloat(data.subspan(5)) * factor;
  if (!std::isfinite(upper) || !std::isfinite(lower)) return Refuse(kBothOutOfLimits);
  const bool lower_high = Above(lower, upper_sensor_limit_);
  const bool lower_low = Below(lower, lower_sensor_limit_);
  const bool upper_high = Above(upper, upper_sensor_limit_);
  const bool upper_low = Below(upper, lower_sensor_limit_);
  if ((lower_high || lower_low) && (upper_high || upper_low)) return Refuse(kBothOutOfLimits);
  if (lower_high) return Refuse(kLowerTooHigh);
  if (lower_low) return Refuse(kLowerTooLow);
  if (upper_high) return Refuse(kUpperTooHigh);
  if (upper_low || upper <= lower) return Refuse(kUpperTooLow);
  upper_range_ = upper;
  lower_range_ = lower;
  configuration_changed_ = true;
  Reply reply;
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
  if (gain && commanded - 4.0 < 1.0) return Refuse(kNotInFixedCurrent);
  const float reading = hart::GetFloat(data);
  if (!std::isfinite(reading) || reading > commanded + kTrimWindow) return Refuse(kTooHigh);
  if (reading < commanded - kTrimWindow) return Refuse(kTooLow);
  const double error = commanded - reading;
  if (gain) {
    const double slope = error / (commanded - 4.0);
    dac_gain_ += slope;
    dac_zero_ -= 4.0 * slope;
  } else {
    dac_zero_ += error;
  }
  return {kSuccess, FloatBytes(reading)};
}

void SimulatedMeter::MasterReset() {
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
  flow_units_ = data[0];
  configuration_changed_ = true;
  return {kSuccess, {data[0]}};
}

SimulatedMeter::Reply SimulatedMeter::WriteSensorSerialNumber(Data data) {
  if (data.size() < 3) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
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
  response_preambles_ = data[0];
  configuration_changed_ = true;
  return {kSuccess, {data[0]}};
}

SimulatedMeter::Reply SimulatedMeter::WriteBurst(bool mode, Data data) {
  if (data.empty()) return Refuse(kTooFewBytes);
  if (WriteProtected()) return Refuse(kWriteProtected);
  const std::uint8_t value = data[0];
  if (mode ? value > 1 : (value < 1 || value > 3)) return Refuse(kInvalidSelection);
  (mode ? burst_mode_ : burst_command_) = value;
  configuration_changed_ = true;
  return {kSuccess, {value}};
}

}  // namespace device
