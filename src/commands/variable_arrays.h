// The reference arrays variable_array and unit_array: for each device
// variable number the variable and the variable holding its unit.
#pragma once

#include <array>

#include "commands/array_record.h"

namespace tvx::commands {

// Index, variable, unit variable (frame width of the variable in comments).
struct NumberedVariable {
  // Device variable number. In the table below the numbers rise but skip whole ranges, for example
  // from 5 to 16 and from 24 to 32.
  host::Long index;
  // Name of the variable that holds the value for this number.
  std::string_view variable;
  // Name of the variable that holds this variable's unit. Many entries share the same one, such as
  // unit_none or flow_unit_selected.
  std::string_view unit;
};

// The single source for both element arrays below: an entry added, removed or moved here changes
// both arrays at the same position. The trailing comments give frame widths from 1 to 6 bytes;
// nothing in the code reads them.
inline constexpr NumberedVariable kNumberedVariables[] = {
    {0, "flow_value", "flow_unit_selected"},                    // 4 bytes
    {1, "flow_totalisator", "pulse_output_unit_selected"},      // 4 bytes
    {2, "flow_units", "unit_none"},                             // 1 byte
    {3, "pulse_output_units", "unit_none"},                     // 1 byte
    {4, "us_conversion_code", "unit_none"},                     // 1 byte
    {5, "length_units", "unit_none"},                           // 1 byte
    {16, "flow_range1_value", "flow_unit_selected"},            // 4 bytes
    {17, "flow_range_switch", "unit_none"},                     // 1 byte
    {18, "flow_range2_value", "flow_unit_selected"},            // 4 bytes
    {19, "flow_range_status", "unit_none"},                     // 1 byte
    {20, "flow_damping_value", "unit_sec"},                     // 4 bytes
    {21, "current_range", "unit_none"},                         // 1 byte
    {22, "flow_alarm_type", "unit_none"},                       // 1 byte
    {23, "analog_simulation_select", "unit_none"},              // 1 byte
    {24, "flow_analog_value", "unit_mA"},                       // 4 bytes
    {32, "freq_pulse_switch", "unit_none"},                     // 1 byte
    {33, "pulse_scaling", "pulse_output_unit_selected"},        // 4 bytes
    {34, "max_pulse_width", "unit_sec"},                        // 4 bytes
    {35, "frequency_full_scale_value", "unit_Hz"},              // 2 bytes
    {36, "frequency_upper_range_limit", "flow_unit_selected"},  // 4 bytes
    {37, "freq_output_config", "unit_none"},                    // 1 byte
    {38, "freq_alarm_select", "unit_none"},                     // 1 byte
    {39, "freq_simulation_select", "unit_none"},                // 1 byte
    {40, "flow_digital_value", "unit_Hz"},                      // 4 bytes
    {48, "relais1_fct_select", "unit_none"},                    // 1 byte
    {49, "relais1_switch_on_point", "flow_unit_selected"},      // 4 bytes
    {50, "relais1_switch_off_point", "flow_unit_selected"},     // 4 bytes
    {51, "relais2_fct_select", "unit_none"},                    // 1 byte
    {52, "relais2_switch_on_point", "flow_unit_selected"},      // 4 bytes
    {53, "relais2_switch_off_point", "flow_unit_selected"},     // 4 bytes
    {64, "assign_batch_variable", "unit_none"},                 // 1 byte
    {65, "batch_qty", "pulse_output_unit_selected"},            // 4 bytes
    {66, "coarse_qty", "pulse_output_unit_selected"},           // 4 bytes
    {67, "comp_qty", "pulse_output_unit_selected"},             // 4 bytes
    {68, "batch_status", "unit_none"},                          // 1 byte
    {69, "batch_time", "unit_sec"},                             // 2 bytes
    {70, "batch_cycles", "unit_none"},                          // 4 bytes
    {71, "reset_batch_cycles", "unit_none"},                    // 2 bytes
    {80, "totalizer_overflow", "unit_none"},                    // 2 bytes
    {81, "flow_totalizer_reset", "unit_none"},                  // 2 bytes
    {84, "display_damping", "unit_sec"},                        // 2 bytes
    {85, "display_format", "unit_none"},                        // 1 byte
    {86, "display_contrast", "unit_percent"},                   // 2 bytes
    {87, "customer_language", "unit_none"},                     // 1 byte
    {112, "positive_zero_return", "unit_none"},                 // 1 byte
    {113, "customer_code", "unit_none"},                        // 2 bytes
    {114, "code_entry", "unit_none"},                           // 2 bytes
    {115, "self_check_switch", "unit_none"},                    // 1 byte
    {118, "amplifier_sw_version", "unit_none"},                 // 6 bytes
    {119, "commodule_sw_version", "unit_none"},                 // 6 bytes
    {128, "low_flow_cutoff", "flow_unit_selected"},             // 4 bytes
    {129, "flow_noise_suppression", "unit_none"},               // 1 byte
    {130, "empty_pipe_control", "unit_none"},                   // 1 byte
    {131, "empty_pipe_delay", "unit_none"},                     // 1 byte
    {132, "flow_mode", "unit_none"},                            // 1 byte
    {133, "flow_direction", "unit_none"},                       // 1 byte
    {134, "ecc_function", "unit_none"},                         // 1 byte
    {135, "ecc_recovery_time", "unit_sec"},                     // 2 bytes
    {136, "amplifier_mode", "unit_none"},                       // 1 byte
    {137, "amplifier_delay", "unit_none"},                      // 2 bytes
    {144, "sensor_calf_positive", "unit_none"},                 // 4 bytes
    {145, "sensor_calf_negative", "unit_none"},                 // 4 bytes
    {146, "sensor_pipe_zero", "unit_none"},                     // 2 bytes
    {147, "flow_tube_diameter", "length_unit_selected"},        // 4 bytes
    {148, "max_sampling_rate", "unit_Hz"},                      // 4 bytes
    {149, "act_sampling_rate", "unit_Hz"},                      // 4 bytes
    {150, "flow_sensor_serial_number", "unit_none"},            // 3 bytes
    {151, "sensor_empty_pipe_electrode", "unit_none"},          // 1 byte
    {152, "sensor_ecc_polarity", "unit_none"},                  // 1 byte
    {167, "amp_sw_rev", "unit_none"},                           // 2 bytes
    {169, "system_options", "unit_none"},                       // 1 byte
};

// An immediately invoked lambda builds the array during constant evaluation, sized to match the
// table. Each slot is value-initialized and then assigned, so ElementSpec has to be
// default-constructible and assignable in a constant expression. For example, the entry {24,
// "flow_analog_value", "unit_mA"} becomes Element(24, "flow_analog_value").
inline constexpr auto kVariableArrayElements = [] {
  std::array<ElementSpec, std::size(kNumberedVariables)> elements{};
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Entries are copied in table order; the loop neither sorts them nor checks for repeated
    // indices.
    elements[i] = Element(kNumberedVariables[i].index, kNumberedVariables[i].variable);
  }
  return elements;
}();

// Uses the same loop over the unit field, so element i here carries the same index as element i of
// kVariableArrayElements. For example, index 24 becomes Element(24, "unit_mA"), and many indices
// map to the same unit variable name.
inline constexpr auto kUnitArrayElements = [] {
  std::array<ElementSpec, std::size(kNumberedVariables)> elements{};
  for (std::size_t i = 0; i < elements.size(); ++i) {
    elements[i] = Element(kNumberedVariables[i].index, kNumberedVariables[i].unit);
  }
  return elements;
}();

}  // namespace tvx::commands
