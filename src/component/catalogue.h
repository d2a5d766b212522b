// The item catalogue: every item name of the description, per kind, in
// registration order. Names are compared exactly and are unique across kinds.
#pragma once

#include <array>
#include <string_view>

#include "host/kernel.h"

namespace tvx::component {

// One entry of the interleaved relation list. Both relation kinds are registered together from
// kRelations in this order, while lookups and builders use the per-kind lists derived below. A
// relation's builder index is therefore its position among relations of its own kind, not its
// position here.
struct RelationName {
  // Each value points at a string literal in the constant table, so the view stays valid for the
  // whole run of the program.
  std::string_view name;
  // Only these two kinds are tested. CountRelations and RelationsOf sort entries by this field,
  // and InitRelations creates a UnitRelation object for UnitRelation and a RefreshRelation object
  // for anything else.
  host::ItemKind kind;  // RefreshRelation or UnitRelation
};

// Variables.
inline constexpr std::array<std::string_view, 141> kVariableNames = {
    "unique_device_type_code",
    "rosemount_model_code",
    "rosemount_analytical_model_code",
    "kayray_model_code",
    "micro_motion_model_code",
    "units_code",
    "transfer_function_code",
    "material_code",
    "alarm_selection_code",
    "write_protect_code",
    "company_identification_code",
    "burst_mode_control_code",
    "physical_signaling_codes",
    "flag_assignment",
    "operating_mode_code",
    "analog_output_numbers_code",
    "response_code",
    "comm_status",
    "device_status",
    "manufacturer_id",
    "device_type",
    "request_preambles",
    "universal_revision",
    "transmitter_revision",
    "software_revision",
    "hardware_revision",
    "physical_signaling_code",
    "device_flags",
    "device_id",
    "polling_address",
    "tag",
    "message",
    "descriptor",
    "date",
    "write_protect",
    "private_label_distributor",
    "final_assembly_number",
    "xmtr_specific_status_0",
    "xmtr_specific_status_1",
    "xmtr_specific_status_2",
    "xmtr_specific_status_3",
    "response_preambles",
    "burst_command_number",
    "burst_mode_select",
    "dummy_menu_entry",
    "flow_value",
    "flow_analog_value",
    "flow_percent_range",
    "transfer_function",
    "flow_minimum_span",
    "flow_units",
    "pulse_output_units",
    "low_flow_cutoff",
    "flow_alarm_select",
    "flow_lower_range_value",
    "flow_upper_range_value",
    "flow_damping_value",
    "flow_sensor_serial_number",
    "flow_upper_sensor_limit",
    "flow_lower_sensor_limit",
    "pulse_scaling",
    "flow_digital_value",
    "flow_totalisator",
    "flow_unit_selected",
    "pulse_output_unit_selected",
    "length_units",
    "length_unit_selected",
    "us_conversion_code",
    "flow_range1_value",
    "flow_range2_value",
    "flow_range_switch",
    "flow_range_status",
    "current_range",
    "flow_alarm_type",
    "analog_simulation_select",
    "freq_pulse_switch",
    "max_pulse_width",
    "frequency_full_scale_value",
    "frequency_upper_range_limit",
    "freq_output_config",
    "freq_alarm_select",
    "freq_simulation_select",
    "relais1_fct_select",
    "relais1_switch_on_point",
    "relais1_switch_off_point",
    "relais2_fct_select",
    "relais2_switch_on_point",
    "relais2_switch_off_point",
    "assign_batch_variable",
    "batch_qty",
    "coarse_qty",
    "comp_qty",
    "batch_status",
    "batch_time",
    "batch_cycles",
    "reset_batch_cycles",
    "totalizer_overflow",
    "flow_totalizer_reset",
    "display_damping",
    "display_format",
    "display_contrast",
    "customer_language",
    "positive_zero_return",
    "customer_code",
    "code_entry",
    "self_check_switch",
    "amplifier_sw_version",
    "commodule_sw_version",
    "flow_noise_suppression",
    "empty_pipe_control",
    "empty_pipe_delay",
    "flow_mode",
    "flow_direction",
    "ecc_function",
    "ecc_recovery_time",
    "amplifier_mode",
    "amplifier_delay",
    "sensor_calf_positive",
    "sensor_calf_negative",
    "sensor_pipe_zero",
    "flow_tube_diameter",
    "max_sampling_rate",
    "act_sampling_rate",
    "sensor_empty_pipe_electrode",
    "sensor_ecc_polarity",
    "amp_sw_rev",
    "system_options",
    "variable_array_index",
    "unit_none",
    "unit_sec",
    "unit_mA",
    "unit_Hz",
    "unit_percent",
    "__TVX__PatchRev",
    "header_status",
    "header_state",
    "__TVX__LASTCOMMUNICATIONSTATUS",
    "__TVX__DynAvailTime",
    "__TVX__StaticAvailTime",
    "__TVX__RefreshOnConnect",
    "__TVX__InterfaceVersion",
};

// Commands.
inline constexpr std::array<std::string_view, 29> kCommandNames = {
    "read_unique_identifier",
    "read_pv",
    "read_pv_current_and_percent_range",
    "read_dynamic_variables_and_pv_current",
    "write_polling_address",
    "read_unique_identifier_with_tag",
    "read_message",
    "read_tag_descriptor_date",
    "read_pv_sensor_info",
    "read_pv_output_info",
    "read_final_assembly_number",
    "write_message",
    "write_tag_descriptor_date",
    "write_final_assembly_number",
    "write_pv_damping_value",
    "write_pv_range_values",
    "reset_configuration_change_flag",
    "enter_exit_fixed_pv_current_mode",
    "perform_master_reset",
    "write_pv_units",
    "trim_pv_current_dac_zero",
    "trim_pv_current_dac_gain",
    "read_additional_transmitter_status",
    "write_pv_sensor_serial_number",
    "write_number_of_response_preambles",
    "write_burst_command_number",
    "burst_mode_control",
    "read_member_of_variable_array",
    "write_member_of_variable_array",
};

// Menus.
inline constexpr std::array<std::string_view, 29> kMenuNames = {
    "review",
    "flow_root_hart",
    "flow_root_status",
    "flow_root_device_revisions",
    "hot_key",
    "offline_root_menu",
    "root_menu",
    "flow_root_config",
    "flow_root_system_units",
    "flow_root_analog_output",
    "flow_root_frequency_output",
    "flow_root_relais",
    "flow_root_batching",
    "flow_root_display",
    "flow_root_prozess_paras",
    "flow_root_system_paras",
    "flow_root_sensor_datas",
    "quorvex_device",
    "flow_root_reviewer",
    "upload_variables",
    "menuObserveTrend",
    "UPLOAD_MENU_DTM",
    "__TVX__connection_menu",
    "menu_Diagnosis",
    "menu_Header",
    "menu_Print_Online",
    "menu_Reset",
    "menu_Lock",
    "menu_Simulation",
};

// Methods.
inline constexpr std::array<std::string_view, 13> kMethodNames = {
    "loop_test",
    "dac_trim",
    "leave_fixed_current_mode",
    "return_to_normal",
    "warning_message",
    "reset_totalizer_method",
    "reset_batch_cycle_method",
    "enter_exit_current_simulation",
    "enter_exit_frequency_simulation",
    "flow_master_reset",
    "give_update_notice",
    "__TVX__ResetCCFMethod",
    "header_status_update",
};

// Relations, registered in this interleaved order.
inline constexpr std::array<RelationName, 17> kRelations = {{
    {"pv_unit_relation_0", host::ItemKind::UnitRelation},
    {"pulse_output_unit_relation", host::ItemKind::UnitRelation},
    {"unit_and_barrel_refresh", host::ItemKind::RefreshRelation},
    {"us_conversion_code_relation", host::ItemKind::RefreshRelation},
    {"length_unit_relation", host::ItemKind::UnitRelation},
    {"flow_range_switch_refresh", host::ItemKind::RefreshRelation},
    {"puls_frew_switch_refresh", host::ItemKind::RefreshRelation},
    {"qx_relais1_function", host::ItemKind::RefreshRelation},
    {"qx_relais2_function", host::ItemKind::RefreshRelation},
    {"qx_relais_dependency", host::ItemKind::RefreshRelation},
    {"qx_batching_function", host::ItemKind::RefreshRelation},
    {"epd_relation", host::ItemKind::RefreshRelation},
    {"ecc_function_relation", host::ItemKind::RefreshRelation},
    {"amplifier_mode_relation", host::ItemKind::RefreshRelation},
    {"customer_code_refresh", host::ItemKind::RefreshRelation},
    {"qx_diameter_relation", host::ItemKind::RefreshRelation},
    {"epd_electrode_relation", host::ItemKind::RefreshRelation},
}};

// Reference arrays.
inline constexpr std::array<std::string_view, 4> kArrayNames = {
    "variable_array",
    "unit_array",
    "transmitter_variables",
    "dynamic_variables",
};

// Collections.
inline constexpr std::array<std::string_view, 3> kCollectionNames = {
    "flow_rate_0",
    "pulse_output_0",
    "DTMData",
};

namespace detail {
// Counts the kRelations entries of one kind at compile time. For the 17 entries above this yields
// 3 for UnitRelation and 14 for RefreshRelation, and these become the sizes of the per-kind
// arrays.
template <host::ItemKind Kind>
constexpr std::size_t CountRelations() {
  std::size_t n = 0;
  // Adds 1 per matching entry. The loop runs in a constant expression, so the count is fixed
  // before any code runs, and editing kRelations resizes the derived arrays with it.
  for (const auto& r : kRelations) n += r.kind == Kind ? 1 : 0;
  return n;
}
// Builds the per-kind name list by keeping the kRelations entries of one kind in their original
// order, so an entry's index here is the number of same-kind entries before it. Example:
// length_unit_relation is entry 4 of kRelations, but pv_unit_relation_0 and
// pulse_output_unit_relation come before it, so it gets index 2 among unit relations.
template <host::ItemKind Kind>
constexpr auto RelationsOf() {
  // Value-initialised so every slot holds a value, as a constant expression requires. The size
  // comes from the same test the fill loop uses, so every slot gets filled and nothing is written
  // past the end.
  std::array<std::string_view, CountRelations<Kind>()> names{};
  std::size_t i = 0;
  for (const auto& r : kRelations) {
    // i advances only on a match, and matches are counted by the same test in CountRelations, so i
    // ends equal to the array size.
    if (r.kind == Kind) names[i++] = r.name;
  }
  // Returned by value as a std::array so that the result can initialise the inline constexpr lists
  // below.
  return names;
}
}  // namespace detail

// Refresh relations and unit relations, each in registration order.
inline constexpr auto kRefreshRelationNames =
    detail::RelationsOf<host::ItemKind::RefreshRelation>();
// Holds three names in order: pv_unit_relation_0, pulse_output_unit_relation and
// length_unit_relation. The refresh list holds the other 14. For example, epd_relation is entry 11
// of kRelations but index 8 in the refresh list, because three unit relations come before it.
inline constexpr auto kUnitRelationNames = detail::RelationsOf<host::ItemKind::UnitRelation>();

}  // namespace tvx::component
