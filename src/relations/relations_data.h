// The device's relations: 3 unit relations and 14 refresh relations, members
// in listed order.
#pragma once

#include <string_view>

#include "relations/relation_record.h"

namespace tvx::relations {

// Twelve flow-unit dependents; the same twelve names, in the same order, also open
// kUsConversionCodeRelationLeft.
inline constexpr std::string_view kPvUnitRelation0Dependents[] = {"flow_value",
                                                                  "flow_range1_value",
                                                                  "flow_range2_value",
                                                                  "frequency_upper_range_limit",
                                                                  "relais1_switch_on_point",
                                                                  "relais1_switch_off_point",
                                                                  "relais2_switch_on_point",
                                                                  "relais2_switch_off_point",
                                                                  "low_flow_cutoff",
                                                                  "flow_upper_sensor_limit",
                                                                  "flow_lower_sensor_limit",
                                                                  "flow_minimum_span"};
// All five also appear in kUsConversionCodeRelationLeft, with totalizer_overflow placed between
// flow_totalisator and pulse_scaling.
inline constexpr std::string_view kPulseOutputUnitRelationDependents[] = {
    "flow_totalisator", "pulse_scaling", "batch_qty", "coarse_qty", "comp_qty"};
// The only length-unit dependent, and the sole right item of kQxDiameterRelationRight.
inline constexpr std::string_view kLengthUnitRelationDependents[] = {"flow_tube_diameter"};
// us_conversion_code is the only right item of the next record, so read by RefreshRecord's rule, a
// change of a unit variable reaches the 18 items listed there in two steps.
inline constexpr std::string_view kUnitAndBarrelRefreshLeft[] = {"us_conversion_code",
                                                                 "totalizer_overflow"};
// Exactly the unit variables of the first two unit records.
inline constexpr std::string_view kUnitAndBarrelRefreshRight[] = {"flow_units",
                                                                  "pulse_output_units"};
// Eighteen names: the twelve flow-unit dependents, then the five pulse-output dependents with
// totalizer_overflow second among them.
inline constexpr std::string_view kUsConversionCodeRelationLeft[] = {"flow_value",
                                                                     "flow_range1_value",
                                                                     "flow_range2_value",
                                                                     "frequency_upper_range_limit",
                                                                     "relais1_switch_on_point",
                                                                     "relais1_switch_off_point",
                                                                     "relais2_switch_on_point",
                                                                     "relais2_switch_off_point",
                                                                     "low_flow_cutoff",
                                                                     "flow_upper_sensor_limit",
                                                                     "flow_lower_sensor_limit",
                                                                     "flow_minimum_span",
                                                                     "flow_totalisator",
                                                                     "totalizer_overflow",
                                                                     "pulse_scaling",
                                                                     "batch_qty",
                                                                     "coarse_qty",
                                                                     "comp_qty"};
inline constexpr std::string_view kUsConversionCodeRelationRight[] = {"us_conversion_code"};
// flow_range2_value is also a flow-unit dependent, so it takes part in both kinds of relation.
inline constexpr std::string_view kFlowRangeSwitchRefreshLeft[] = {"flow_range2_value",
                                                                   "flow_range_status"};
inline constexpr std::string_view kFlowRangeSwitchRefreshRight[] = {"flow_range_switch"};
// pulse_scaling is a pulse-output unit dependent and frequency_upper_range_limit a flow-unit
// dependent.
inline constexpr std::string_view kPulsFrewSwitchRefreshLeft[] = {
    "pulse_scaling", "max_pulse_width", "frequency_full_scale_value",
    "frequency_upper_range_limit"};
inline constexpr std::string_view kPulsFrewSwitchRefreshRight[] = {"freq_pulse_switch"};
// Each relay's on and off points are paired with its own function select.
inline constexpr std::string_view kQxRelais1FunctionLeft[] = {"relais1_switch_on_point",
                                                              "relais1_switch_off_point"};
inline constexpr std::string_view kQxRelais1FunctionRight[] = {"relais1_fct_select"};
inline constexpr std::string_view kQxRelais2FunctionLeft[] = {"relais2_switch_on_point",
                                                              "relais2_switch_off_point"};
inline constexpr std::string_view kQxRelais2FunctionRight[] = {"relais2_fct_select"};
// The two function selects are left items here and right items of the two relay records above.
inline constexpr std::string_view kQxRelaisDependencyLeft[] = {
    "relais1_fct_select", "relais2_fct_select", "relais2_switch_on_point",
    "relais2_switch_off_point"};
// Each of these is also a right item elsewhere: empty_pipe_control in epd_relation,
// flow_range_switch in flow_range_switch_refresh, and assign_batch_variable in
// qx_batching_function.
inline constexpr std::string_view kQxRelaisDependencyRight[] = {
    "empty_pipe_control", "flow_range_switch", "assign_batch_variable"};
// The first three names are pulse-output unit dependents.
inline constexpr std::string_view kQxBatchingFunctionLeft[] = {
    "batch_qty", "coarse_qty", "comp_qty", "batch_time", "batch_cycles", "self_check_switch"};
inline constexpr std::string_view kQxBatchingFunctionRight[] = {"assign_batch_variable"};
// This record and the next two each pair one left item with one right item.
inline constexpr std::string_view kEpdRelationLeft[] = {"empty_pipe_delay"};
inline constexpr std::string_view kEpdRelationRight[] = {"empty_pipe_control"};
inline constexpr std::string_view kEccFunctionRelationLeft[] = {"ecc_recovery_time"};
inline constexpr std::string_view kEccFunctionRelationRight[] = {"ecc_function"};
inline constexpr std::string_view kAmplifierModeRelationLeft[] = {"amplifier_delay"};
inline constexpr std::string_view kAmplifierModeRelationRight[] = {"amplifier_mode"};
inline constexpr std::string_view kCustomerCodeRefreshLeft[] = {"customer_code", "write_protect"};
inline constexpr std::string_view kCustomerCodeRefreshRight[] = {"code_entry"};
// Twelve names: the flow-unit dependents without flow_value, with pulse_scaling added as the
// third.
inline constexpr std::string_view kQxDiameterRelationLeft[] = {
    "flow_range1_value",           "flow_range2_value",        "pulse_scaling",
    "frequency_upper_range_limit", "relais1_switch_on_point",  "relais1_switch_off_point",
    "relais2_switch_on_point",     "relais2_switch_off_point", "low_flow_cutoff",
    "flow_upper_sensor_limit",     "flow_lower_sensor_limit",  "flow_minimum_span"};
inline constexpr std::string_view kQxDiameterRelationRight[] = {"flow_tube_diameter"};
// empty_pipe_control is a right item of epd_relation and qx_relais_dependency, and
// empty_pipe_delay is epd_relation's left item.
inline constexpr std::string_view kEpdElectrodeRelationLeft[] = {"empty_pipe_control",
                                                                 "empty_pipe_delay"};
inline constexpr std::string_view kEpdElectrodeRelationRight[] = {"sensor_empty_pipe_electrode"};

// flow_units and pulse_output_units are also the right items of unit_and_barrel_refresh, while
// length_units appears in no refresh record.
inline constexpr UnitRecord kUnitRecords[] = {
    {"pv_unit_relation_0", "flow_units", kPvUnitRelation0Dependents},
    {"pulse_output_unit_relation", "pulse_output_units", kPulseOutputUnitRelationDependents},
    {"length_unit_relation", "length_units", kLengthUnitRelationDependents},
};

// Fourteen records, matching the count in the file comment; each one names its left and right
// arrays above.
inline constexpr RefreshRecord kRefreshRecords[] = {
    {"unit_and_barrel_refresh", kUnitAndBarrelRefreshLeft, kUnitAndBarrelRefreshRight},
    {"us_conversion_code_relation", kUsConversionCodeRelationLeft, kUsConversionCodeRelationRight},
    {"flow_range_switch_refresh", kFlowRangeSwitchRefreshLeft, kFlowRangeSwitchRefreshRight},
    {"puls_frew_switch_refresh", kPulsFrewSwitchRefreshLeft, kPulsFrewSwitchRefreshRight},
    {"qx_relais1_function", kQxRelais1FunctionLeft, kQxRelais1FunctionRight},
    {"qx_relais2_function", kQxRelais2FunctionLeft, kQxRelais2FunctionRight},
    {"qx_relais_dependency", kQxRelaisDependencyLeft, kQxRelaisDependencyRight},
    {"qx_batching_function", kQxBatchingFunctionLeft, kQxBatchingFunctionRight},
    {"epd_relation", kEpdRelationLeft, kEpdRelationRight},
    {"ecc_function_relation", kEccFunctionRelationLeft, kEccFunctionRelationRight},
    {"amplifier_mode_relation", kAmplifierModeRelationLeft, kAmplifierModeRelationRight},
    {"customer_code_refresh", kCustomerCodeRefreshLeft, kCustomerCodeRefreshRight},
    {"qx_diameter_relation", kQxDiameterRelationLeft, kQxDiameterRelationRight},
    {"epd_electrode_relation", kEpdElectrodeRelationLeft, kEpdElectrodeRelationRight},
};

}  // namespace tvx::relations
