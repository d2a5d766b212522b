// The device's 29 menus: label and entries in display order. Qualifiers:
// Variable(name, display_value, read_only), Submenu(name, read_only).
#pragma once

#include "menus/menu_record.h"

namespace tvx::menus {

inline constexpr MenuEntry kReviewEntries[] = {Variable("dummy_menu_entry")};
inline constexpr MenuEntry kFlowRootHartEntries[] = {
    Variable("polling_address"), Variable("request_preambles", true),
    Variable("burst_mode_select", true), Variable("burst_command_number", true)};
inline constexpr MenuEntry kFlowRootStatusEntries[] = {
    Variable("xmtr_specific_status_0", true, true), Variable("xmtr_specific_status_1", true, true),
    Variable("xmtr_specific_status_2", true, true), Variable("xmtr_specific_status_3", true, true)};
inline constexpr MenuEntry kFlowRootDeviceRevisionsEntries[] = {
    Variable("universal_revision", true), Variable("transmitter_revision", true),
    Variable("software_revision", true)};
inline constexpr MenuEntry kHotKeyEntries[] = {Variable("flow_upper_sensor_limit", true, true),
                                               Variable("flow_lower_sensor_limit", true, true),
                                               Submenu("flow_root_status", true),
                                               Submenu("flow_root_sensor_datas"),
                                               Variable("write_protect", true, true),
                                               Variable("code_entry", true)};
inline constexpr MenuEntry kOfflineRootMenuEntries[] = {
    Submenu("flow_root_config"), Variable("flow_value", true, true),
    Variable("flow_analog_value", true, true), Variable("flow_totalisator", true, true),
    Submenu("flow_root_hart")};
inline constexpr MenuEntry kRootMenuEntries[] = {
    Submenu("flow_root_config"), Variable("flow_value", true, true),
    Variable("flow_analog_value", true, true), Variable("flow_totalisator", true, true),
    Submenu("flow_root_hart")};
inline constexpr MenuEntry kFlowRootConfigEntries[] = {
    Submenu("flow_root_system_units"),     Submenu("flow_root_analog_output"),
    Submenu("flow_root_frequency_output"), Submenu("flow_root_relais"),
    Submenu("flow_root_batching"),         Submenu("flow_root_display"),
    Submenu("flow_root_prozess_paras"),    Submenu("flow_root_system_paras"),
    Submenu("flow_root_sensor_datas"),     MethodEntry("flow_master_reset")};
inline constexpr MenuEntry kFlowRootSystemUnitsEntries[] = {
    Variable("flow_units", true), Variable("pulse_output_units", true),
    Variable("us_conversion_code", true), Variable("length_units", true)};
inline constexpr MenuEntry kFlowRootAnalogOutputEntries[] = {
    Variable("flow_range1_value", true),       Variable("flow_range_switch", true),
    Variable("flow_range2_value", true),       Variable("flow_range_status", true, true),
    Variable("flow_damping_value", true),      Variable("current_range", true),
    Variable("flow_alarm_type", true),         Variable("analog_simulation_select", true),
    Variable("flow_analog_value", true, true), MethodEntry("dac_trim")};
inline constexpr MenuEntry kFlowRootFrequencyOutputEntries[] = {
    Variable("freq_pulse_switch", true),
    Variable("pulse_scaling", true),
    Variable("max_pulse_width", true),
    Variable("frequency_full_scale_value", true),
    Variable("frequency_upper_range_limit", true),
    Variable("freq_output_config", true),
    Variable("freq_alarm_select", true),
    Variable("freq_simulation_select", true),
    Variable("flow_digital_value", true, true)};
inline constexpr MenuEntry kFlowRootRelaisEntries[] = {
    Variable("relais1_fct_select", true),       Variable("relais1_switch_on_point", true),
    Variable("relais1_switch_off_point", true), Variable("relais2_fct_select", true),
    Variable("relais2_switch_on_point", true),  Variable("relais2_switch_off_point", true)};
inline constexpr MenuEntry kFlowRootBatchingEntries[] = {Variable("assign_batch_variable", true),
                                                         Variable("batch_qty", true),
                                                         Variable("coarse_qty", true),
                                                         Variable("comp_qty", true),
                                                         Variable("batch_status", true),
                                                         Variable("batch_time", true),
                                                         Variable("batch_cycles", true, true),
                                                         MethodEntry("reset_batch_cycle_method")};
inline constexpr MenuEntry kFlowRootDisplayEntries[] = {
    Variable("totalizer_overflow", true, true), MethodEntry("reset_totalizer_method"),
    Variable("display_damping", true),          Variable("display_format", true),
    Variable("display_contrast", true),         Variable("customer_language", true)};
inline constexpr MenuEntry kFlowRootProzessParasEntries[] = {
    Variable("low_flow_cutoff", true),    Variable("flow_noise_suppression", true),
    Variable("empty_pipe_control", true), Variable("empty_pipe_delay", true),
    Variable("flow_mode", true),          Variable("flow_direction", true),
    Variable("ecc_function", true),       Variable("ecc_recovery_time", true),
    Variable("amplifier_mode", true),     Variable("amplifier_delay", true)};
inline constexpr MenuEntry kFlowRootSystemParasEntries[] = {
    Variable("positive_zero_return", true),
    Variable("customer_code", true),
    Variable("code_entry", true),
    Variable("self_check_switch", true),
    Submenu("flow_root_status", true),
    Variable("amplifier_sw_version", true, true),
    Variable("commodule_sw_version", true, true)};
inline constexpr MenuEntry kFlowRootSensorDatasEntries[] = {
    Variable("sensor_calf_positive", true),      Variable("sensor_calf_negative", true),
    Variable("sensor_pipe_zero", true),          Variable("flow_tube_diameter", true),
    Variable("max_sampling_rate", true),         Variable("act_sampling_rate", true),
    Variable("flow_sensor_serial_number", true), Variable("sensor_empty_pipe_electrode", true),
    Variable("sensor_ecc_polarity", true)};
inline constexpr MenuEntry kQuorvexDeviceEntries[] = {Variable("private_label_distributor", true),
                                                      Variable("tag", true),
                                                      Variable("descriptor", true),
                                                      Variable("message", true),
                                                      Variable("date", true),
                                                      Variable("device_id", true),
                                                      Variable("write_protect", true, true)};
inline constexpr MenuEntry kFlowRootReviewerEntries[] = {
    Variable("device_type", true, true),
    Variable("private_label_distributor", true, true),
    Variable("flow_units", true, true),
    Variable("pulse_output_units", true, true),
    Variable("us_conversion_code", true, true),
    Variable("length_units", true, true),
    Variable("flow_range1_value", true, true),
    Variable("flow_range_switch", true, true),
    Variable("flow_range2_value", true, true),
    Variable("flow_damping_value", true, true),
    Variable("current_range", true, true),
    Variable("flow_alarm_type", true, true),
    Variable("analog_simulation_select", true, true),
    Variable("freq_pulse_switch", true, true),
    Variable("pulse_scaling", true, true),
    Variable("max_pulse_width", true, true),
    Variable("frequency_full_scale_value", true, true),
    Variable("frequency_upper_range_limit", true, true),
    Variable("freq_output_config", true, true),
    Variable("freq_alarm_select", true, true),
    Variable("freq_simulation_select", true, true),
    Variable("relais1_fct_select", true, true),
    Variable("relais1_switch_on_point", true, true),
    Variable("relais1_switch_off_point", true, true),
    Variable("relais2_fct_select", true, true),
    Variable("relais2_switch_on_point", true, true),
    Variable("relais2_switch_off_point", true, true),
    Variable("assign_batch_variable", true, true),
    Variable("batch_qty", true, true),
    Variable("coarse_qty", true, true),
    Variable("comp_qty", true, true),
    Variable("batch_time", true, true),
    Variable("display_damping", true, true),
    Variable("display_format", true, true),
    Variable("display_contrast", true, true),
    Variable("customer_language", true, true),
    Variable("low_flow_cutoff", true, true),
    Variable("flow_noise_suppression", true, true),
    Variable("empty_pipe_control", true, true),
    Variable("empty_pipe_delay", true, true),
    Variable("flow_mode", true, true),
    Variable("flow_direction", true, true),
    Variable("ecc_function", true, true),
    Variable("ecc_recovery_time", true, true),
    Variable("amplifier_mode", true, true),
    Variable("amplifier_delay", true, true),
    Variable("positive_zero_return", true, true),
    Variable("customer_code", true, true),
    Variable("self_check_switch", true, true),
    Variable("amplifier_sw_version", true, true),
    Variable("commodule_sw_version", true, true),
    Variable("flow_upper_sensor_limit", true, true),
    Variable("flow_lower_sensor_limit", true, true),
    Variable("sensor_calf_positive", true, true),
    Variable("sensor_calf_negative", true, true),
    Variable("sensor_pipe_zero", true, true),
    Variable("flow_tube_diameter", true, true),
    Variable("max_sampling_rate", true, true),
    Variable("act_sampling_rate", true, true),
    Variable("flow_sensor_serial_number", true, true),
    Variable("sensor_empty_pipe_electrode", true, true),
    Variable("sensor_ecc_polarity", true, true),
    Variable("write_protect", true, true),
    Variable("manufacturer_id", true, true),
    Variable("device_id", true, true),
    Variable("tag", true, true),
    Variable("descriptor", true, true),
    Variable("message", true, true),
    Variable("date", true, true),
    Variable("universal_revision", true, true),
    Variable("transmitter_revision", true, true),
    Variable("software_revision", true, true),
    Variable("polling_address", true, true),
    Variable("burst_mode_select", true, true),
    Variable("request_preambles", true, true)};
inline constexpr MenuEntry kUploadVariablesEntries[] = {Variable("customer_code"),
                                                        Variable("code_entry"),
                                                        Variable("flow_units"),
                                                        Variable("pulse_output_units"),
                                                        Variable("us_conversion_code"),
                                                        Variable("length_units"),
                                                        Variable("flow_range1_value"),
                                                        Variable("flow_range_switch"),
                                                        Variable("flow_range2_value"),
                                                        Variable("flow_damping_value"),
                                                        Variable("current_range"),
                                                        Variable("flow_alarm_type"),
                                                        Variable("freq_pulse_switch"),
                                                        Variable("pulse_scaling"),
                                                        Variable("max_pulse_width"),
                                                        Variable("frequency_full_scale_value"),
                                                        Variable("frequency_upper_range_limit"),
                                                        Variable("freq_output_config"),
                                                        Variable("freq_alarm_select"),
                                                        Variable("relais1_fct_select"),
                                                        Variable("relais1_switch_on_point"),
                                                        Variable("relais1_switch_off_point"),
                                                        Variable("relais2_fct_select"),
                                                        Variable("relais2_switch_on_point"),
                                                        Variable("relais2_switch_off_point"),
                                                        Variable("assign_batch_variable"),
                                                        Variable("batch_qty"),
                                                        Variable("coarse_qty"),
                                                        Variable("comp_qty"),
                                                        Variable("batch_time"),
                                                        Variable("display_damping"),
                                                        Variable("display_format"),
                                                        Variable("display_contrast"),
                                                        Variable("customer_language"),
                                                        Variable("low_flow_cutoff"),
                                                        Variable("flow_noise_suppression"),
                                                        Variable("empty_pipe_control"),
                                                        Variable("empty_pipe_delay"),
                                                        Variable("flow_mode"),
                                                        Variable("flow_direction"),
                                                        Variable("ecc_function"),
                                                        Variable("ecc_recovery_time"),
                                                        Variable("amplifier_mode"),
                                                        Variable("amplifier_delay"),
                                                        Variable("self_check_switch"),
                                                        Variable("tag"),
                                                        Variable("descriptor"),
                                                        Variable("message"),
                                                        Variable("date")};
inline constexpr MenuEntry kMenuobservetrendEntries[] = {Variable("flow_value", true, true),
                                                         Variable("flow_analog_value", true, true),
                                                         Variable("flow_totalisator", true, true)};
inline constexpr MenuEntry kUploadMenuDtmEntries[] = {Variable("tag"), Variable("descriptor"),
                                                      Variable("message"), Variable("date")};
inline constexpr MenuEntry kTvxConnectionMenuEntries[] = {
    Member("DTMData", "TAG"), Member("DTMData", "ADDRESSNr", true), Variable("__TVX__DynAvailTime"),
    Variable("__TVX__StaticAvailTime"), Variable("__TVX__RefreshOnConnect")};
inline constexpr MenuEntry kMenuDiagnosisEntries[] = {
    MethodEntry("__TVX__ResetCCFMethod"), Variable("device_status"),
    Variable("xmtr_specific_status_0"),   Variable("xmtr_specific_status_1"),
    Variable("xmtr_specific_status_2"),   Variable("xmtr_specific_status_3")};
inline constexpr MenuEntry kMenuHeaderEntries[] = {
    Variable("device_type"),  Variable("software_revision"), Variable("tag"),
    Variable("flow_value"),   Variable("flow_analog_value"), Variable("write_protect"),
    Variable("header_status")};
inline constexpr MenuEntry kMenuPrintOnlineEntries[] = {Submenu("flow_root_config"),
                                                        Submenu("quorvex_device")};
inline constexpr MenuEntry kMenuResetEntries[] = {MethodEntry("flow_master_reset")};
inline constexpr MenuEntry kMenuLockEntries[] = {Variable("customer_code"), Variable("code_entry"),
                                                 Variable("write_protect", true, true)};
inline constexpr MenuEntry kMenuSimulationEntries[] = {Variable("analog_simulation_select", true),
                                                       Variable("freq_simulation_select", true)};

inline constexpr MenuRecord kMenuRecords[] = {
    {"review", true, "Review|fr|Visualisation|de|Ueberblick|kt|rebyu-", kReviewEntries},
    {"flow_root_hart", true, "HART Output", kFlowRootHartEntries},
    {"flow_root_status", true, "Status |049Status ", kFlowRootStatusEntries},
    {"flow_root_device_revisions", true, "Revision #'s", kFlowRootDeviceRevisionsEntries},
    {"hot_key", true, "Hot key|fr|Touche rapide|de|Blitztaste|kt|holtutoki-", kHotKeyEntries},
    {"offline_root_menu", true, "Offline", kOfflineRootMenuEntries},
    {"root_menu", true, "Online|fr|Exploitation|de|Online|kt|onnrainn", kRootMenuEntries},
    {"flow_root_config", true, "Group Select|049Gruppenwahl", kFlowRootConfigEntries},
    {"flow_root_system_units", true, "System Units|049System-Einheiten",
     kFlowRootSystemUnitsEntries},
    {"flow_root_analog_output", true, "Current Output|049Stromausgang",
     kFlowRootAnalogOutputEntries},
    {"flow_root_frequency_output", true, "Puls/Freq. Output|049Imp/Freq.Ausgang",
     kFlowRootFrequencyOutputEntries},
    {"flow_root_relais", true, "Relays|049Relais", kFlowRootRelaisEntries},
    {"flow_root_batching", true, "Batching|049Dosieren", kFlowRootBatchingEntries},
    {"flow_root_display", true, "Display|049Anzeige", kFlowRootDisplayEntries},
    {"flow_root_prozess_paras", true, "Processing Para.|049Prozess-Parameter",
     kFlowRootProzessParasEntries},
    {"flow_root_system_paras", true, "System Parameter|049System-Parameter",
     kFlowRootSystemParasEntries},
    {"flow_root_sensor_datas", true, "Sensor Data|049Aufnehmer-Daten", kFlowRootSensorDatasEntries},
    {"quorvex_device", true, "Device Data|049Geraete Daten", kQuorvexDeviceEntries},
    {"flow_root_reviewer", true, "Review|049Ueberblick", kFlowRootReviewerEntries},
    {"upload_variables", true, "write variables|049Variablen", kUploadVariablesEntries},
    {"menuObserveTrend", true, "Observe", kMenuobservetrendEntries},
    {"UPLOAD_MENU_DTM", true, "Offline", kUploadMenuDtmEntries},
    {"__TVX__connection_menu", true, "Communication|de|Kommunikation", kTvxConnectionMenuEntries},
    {"menu_Diagnosis", true, "Diagnosis", kMenuDiagnosisEntries},
    {"menu_Header", true, "Header", kMenuHeaderEntries},
    {"menu_Print_Online", false, {}, kMenuPrintOnlineEntries},
    {"menu_Reset", true, "Reset", kMenuResetEntries},
    {"menu_Lock", true, "|en|UN-/LOCKING|de|ENT/VERRIEGELUNG|fr|VER/DEVEROUIL.|it|BLOCCO/SBLOCCO",
     kMenuLockEntries},
    {"menu_Simulation", true, "Simulation", kMenuSimulationEntries},
};

}  // namespace tvx::menus
