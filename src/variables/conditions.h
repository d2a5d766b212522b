// The conditions of the description's variables: the validity rules, and the
// conditions that choose entries, labels, handling and type attributes. Each
// is written once and used by every builder that evaluates it.
#pragma once

#include "eval/condition.h"

namespace tvx::variables {

using eval::Condition;
using eval::When;

// --- validity rules -------------------------------------------------------

// Frequency output in frequency mode (0 "Freq", 1 "Pulse").
inline constexpr Condition kFrequencyMode = When("freq_pulse_switch = 0");
// Frequency output in pulse mode.
inline constexpr Condition kPulseMode = When("Not (freq_pulse_switch = 0)");
// Relay switch points: 5 "Flow-Dir", 6 "Limit".
inline constexpr Condition kRelais1SwitchOn =
    When("(relais1_fct_select = 5) Or (relais1_fct_select = 6)");
inline constexpr Condition kRelais1SwitchOff = When("relais1_fct_select = 6");
inline constexpr Condition kRelais2SwitchOn =
    When("(relais2_fct_select = 5) Or (relais2_fct_select = 6)");
inline constexpr Condition kRelais2SwitchOff = When("relais2_fct_select = 6");
// Empty-pipe detection needs its electrode (1 "Yes"); the delay also needs EPD On.
inline constexpr Condition kEpdElectrodePresent = When("sensor_empty_pipe_electrode = 1");
inline constexpr Condition kEpdDelayApplies =
    When("(sensor_empty_pipe_electrode = 1) And (empty_pipe_control = 1)");
// Dual range switched on (0 "Off", 1 "On").
inline constexpr Condition kSecondRange = When("Not (flow_range_switch = 0)");
// Batching on (0 "Off", 1 "Volume"), and its opposite for the self check.
inline constexpr Condition kBatching = When("assign_batch_variable <> 0");
inline constexpr Condition kNotBatching = When("Not (assign_batch_variable <> 0)");
// Amplifier settings need amplifier software 30100 or later; the delay only in mode 0 "Normal".
inline constexpr Condition kAmplifierModeAvailable = When("amp_sw_rev >= 30100");
inline constexpr Condition kAmplifierDelayApplies =
    When("(amp_sw_rev >= 30100) And (amplifier_mode = 0)");
// Electrode cleaning needs option bit 1; its recovery time also needs ECC On.
inline constexpr Condition kEccOption = When("(system_options And 1) = 1");
inline constexpr Condition kEccRecoveryApplies =
    When("((system_options And 1) = 1) And (ecc_function = 1)");
// US gallon and barrel conversion matters for US flow and totaliser units
// (244 is the device's own "* 1000 gal").
inline constexpr Condition kUsUnits = When(
    "flow_units = 16 Or flow_units = 23 Or flow_units = 133 Or flow_units = 134 Or "
    "flow_units = 135 Or flow_units = 136 Or flow_units = 235 Or pulse_output_units = 40 Or "
    "pulse_output_units = 46 Or pulse_output_units = 244");

// --- other conditions -----------------------------------------------------

// The service code opens the sensor and service parameters for writing.
inline constexpr Condition kServiceCode = When("code_entry = 6027");
// The totalizer has not overflowed.
inline constexpr Condition kTotalizerInRange = When("totalizer_overflow = 0");
// Line size in millimetres (49); the other unit is inches (47).
inline constexpr Condition kLineSizeInMillimetres = When("length_units = 49");
// Simulation currents above 20 mA by current span: 3 "4-20 mA", 1 "4-20 mA (25 mA)".
inline constexpr Condition kCurrentSpan3 = When("current_range = 3");
inline constexpr Condition kCurrentSpan1 = When("current_range = 1");
// Relay functions offered by the configured functions.
inline constexpr Condition kEpdConfigured = When("empty_pipe_control <> 0");
inline constexpr Condition kDualRangeConfigured = When("flow_range_switch <> 0");
// The device status line: after a good communication the line follows header_state.
inline constexpr Condition kLastCommunicationGood = When("__TVX__LASTCOMMUNICATIONSTATUS = 0");
inline constexpr Condition kHeaderStateClear = When("header_state = 0");

}  // namespace tvx::variables
