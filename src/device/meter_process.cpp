// The simulated meter's units and process model: unit factors, the damped
// flow, totaliser, batching, current and frequency output, and the status
// they give.
#include "device/simulated_meter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "device/meter_tables.h"

namespace device {

using namespace meter_tables;

// --- process model -----------------------------------------------------------

double SimulatedMeter::FlowFactor() const {
  // Both factors depend on us_conversion_: from 4 up the imperial gallon is used, and the barrel
  // size is taken from the table in Barrel.
  const double gal = Gallon(us_conversion_);
  const double bbl = Barrel(us_conversion_);
  // The result is how many m3/h one shown unit is. For code 17 that is 1e-3 × 60 = 0.06, so 10 in
  // that unit is 0.6 m3/h. Any code without a case, including 19, uses factor 1.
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

// This gives the m3 in one shown volume unit. Code 244 is 1000 gallons, about 3.785 m3 with the US
// gallon. Codes without a case use factor 1.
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

// Code 47 multiplies by 25.4 and every other code by 1.
double SimulatedMeter::LengthFactor() const { return length_units_ == 47 ? 25.4 : 1.0; }

// A zero span gives 0 % instead of dividing by zero. For example, with the range 0 to 10 and a
// flow of 2.5, the result is 25 %; it can go below 0 or above 100.
double SimulatedMeter::Percent() const {
  const double span = upper_range_ - lower_range_;
  return span == 0 ? 0 : (flow_ - lower_range_) / span * 100.0;
}

// The percentage maps linearly onto 4 to 20 mA with no clamping, so 25 % gives 8 mA and 110 %
// gives 21.6 mA.
double SimulatedMeter::ProcessCurrent() const { return 4.0 + 16.0 * Percent() / 100.0; }

double SimulatedMeter::UpperCurrentLimit() const {
  return current_range_ == 1 ? kMaximumCurrentWide : kMaximumCurrent;
}

// Analog simulation selections other than the listed ones (0 in the table) mean no simulation.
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

// Sources are taken in priority order: fixed current, simulation, the 4 mA of multidrop, and only
// then the process value. The process value is clamped, so 21.6 mA reads as 20.5 with current
// range 3 and stays 21.6 with range 1.
float SimulatedMeter::AnalogValue() const {
  if (fixed_current_) return static_cast<float>(*fixed_current_);
  if (const auto simulated = SimulationCurrent()) return static_cast<float>(*simulated);
  if (Multidrop()) return 4.0f;
  return static_cast<float>(std::clamp(ProcessCurrent(), kMinimumCurrent, UpperCurrentLimit()));
}

// This applies the trim that TrimCurrent accumulates; it is the same as AnalogValue while the gain
// is 1 and the zero is 0.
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
  // Outside simulation the frequency follows the range percentage, and negative flow gives 0 Hz.
  // For example, 25 % of a 10000 Hz full scale gives 2500.
  return static_cast<float>(std::max(0.0, Percent() / 100.0 * full_scale_frequency_));
}

float SimulatedMeter::Totalizer() const { return static_cast<float>(totalizer_ / VolumeFactor()); }
float SimulatedMeter::BatchCycles() const { return static_cast<float>(batch_cycles_); }

// The computed bits are ORed over the injected ones, so the injected bits can add to the computed
// status but never clear a bit that is set.
std::array<std::uint8_t, 4> SimulatedMeter::XmtrStatus() const {
  std::array<std::uint8_t, 4> bits = xmtr_injected_;
  if (SimulationCurrent()) bits[0] |= 0x02;
  if (frequency_simulation_ != 0) bits[0] |= 0x04;
  if (batch_time_exceeded_) bits[3] |= 0x04;
  if (BatchRunning()) bits[3] |= 0x10;
  return bits;
}

// Saturation is judged on the unclamped process current and only while the output follows the
// process; a fixed output reports kOutputFixed instead.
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

// A non-finite time is ignored, and zero or negative time does nothing.
void SimulatedMeter::Advance(double seconds) {
  if (!std::isfinite(seconds)) return;
  // A running batch is followed in short steps so that it ends on time.
  while (seconds > 0) {
    // The batch state is checked again before each step. Once a batch completes, the rest of the
    // time passes in one step, so 1 s with a running batch is ten steps of 0.1 s.
    const double step = BatchRunning() ? std::min(seconds, 0.1) : seconds;
    Step(step);
    seconds -= step;
  }
}

void SimulatedMeter::Step(double seconds) {
  // First-order lag towards the set flow, and its exact integral over the step.
  const double start = flow_;
  // The flow follows flow(t) = target + (start − target)·e^(−t/damping). Its exact integral is
  // target·t plus the correction added below, so the totaliser does not depend on how the time is
  // split into steps.
  double integral = flow_target_ * seconds;  // m3/h * s
  if (damping_ > 0) {
    const double decay = std::exp(-seconds / damping_);
    flow_ = flow_target_ + (start - flow_target_) * decay;
    integral += (start - flow_target_) * damping_ * (1 - decay);
  } else {
    // With damping at 0 the flow jumps to the target at once, and the integral uses only the
    // target.
    flow_ = flow_target_;
  }
  const double volume = integral / 3600.0;  // m3
  totalizer_ += volume;

  if (!BatchRunning()) return;
  batch_volume_ += volume;
  batch_elapsed_ += seconds;
  // A batch quantity of 0 completes on the first step that runs, and each completion counts one
  // cycle.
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

}  // namespace device
