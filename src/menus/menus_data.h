// The device's 29 menus: label and entries in display order. Qualifiers as
// the menu tables write them: D display value, R read only, DR both.
#pragma once

#include "menus/menu_record.h"

namespace tvx::menus {

// Each array below lists one menu's entries, in the order BuildMenu adds them as menu items. This
// one holds a single variable with neither qualifier set.
inline constexpr MenuEntry kReviewEntries[] = {Variable("dummy_menu_entry")};
// D makes BuildMenu set qualifier 0 on the item. polling_address has no qualifier, so its item
// gets no SetQualifier call at all.
inline constexpr MenuEntry kFlowRootHartEntries[] = {
    Variable("polling_address"), Variable("request_preambles", D), Variable("burst_mode_select", D),
    Variable("burst_command_number", D)};
// DR sets both qualifier 0 and qualifier 1. So each of these four status variables shows its value
// and is read only.
inline constexpr MenuEntry kFlowRootStatusEntries[] = {
    Variable("xmtr_specific_status_0", DR), Variable("xmtr_specific_status_1", DR),
    Variable("xmtr_specific_status_2", DR), Variable("xmtr_specific_status_3", DR)};
// Three revision variables with qualifier 0 only. No entry array in this table names
// flow_root_device_revisions as a Submenu.
inline constexpr MenuEntry kFlowRootDeviceRevisionsEntries[] = {Variable("universal_revision", D),
                                                                Variable("transmitter_revision", D),
                                                                Variable("software_revision", D)};
// Mixes variables and submenus. A Submenu entry becomes an ItemRef initialised with kind Menu, and
// flow_root_status here also gets qualifier 1 from R.
inline constexpr MenuEntry kHotKeyEntries[] = {
    Variable("flow_upper_sensor_limit", DR), Variable("flow_lower_sensor_limit", DR),
    Submenu("flow_root_status", R),          Submenu("flow_root_sensor_datas"),
    Variable("write_protect", DR),           Variable("code_entry", D)};
// The same five entries, in the same order, as kRootMenuEntries. The two records differ only in
// name and label, so an edit to one list is not carried over to the other.
inline constexpr MenuEntry kOfflineRootMenuEntries[] = {
    Submenu("flow_root_config"), Variable("flow_value", DR), Variable("flow_analog_value", DR),
    Variable("flow_totalisator", DR), Submenu("flow_root_hart")};
// Entries of the root_menu record. Its two Submenu targets, flow_root_config and flow_root_hart,
// are also the names of records in kMenuRecords.
inline constexpr MenuEntry kRootMenuEntries[] = {
    Submenu("flow_root_config"), Variable("flow_value", DR), Variable("flow_analog_value", DR),
    Variable("flow_totalisator", DR), Submenu("flow_root_hart")};
// Nine submenus followed by one method. MethodEntry always passes empty qualifiers, so the
// flow_master_reset item never gets SetQualifier.
inline constexpr MenuEntry kFlowRootConfigEntries[] = {
    Submenu("flow_root_system_units"),     Submenu("flow_root_analog_output"),
    Submenu("flow_root_frequency_output"), Submenu("flow_root_relais"),
    Submenu("flow_root_batching"),         Submenu("flow_root_display"),
    Submenu("flow_root_prozess_paras"),    Submenu("flow_root_system_paras"),
    Submenu("flow_root_sensor_datas"),     MethodEntry("flow_master_reset")};
// Four unit variables, each with qualifier 0 only.
inline constexpr MenuEntry kFlowRootSystemUnitsEntries[] = {
    Variable("flow_units", D), Variable("pulse_output_units", D), Variable("us_conversion_code", D),
    Variable("length_units", D)};
// flow_analog_value appears here as DR and again on both root menus; each entry builds its own
// item. dac_trim comes last, as a method.
inline constexpr MenuEntry kFlowRootAnalogOutputEntries[] = {
    Variable("flow_range1_value", D),  Variable("flow_range_switch", D),
    Variable("flow_range2_value", D),  Variable("flow_range_status", DR),
    Variable("flow_damping_value", D), Variable("current_range", D),
    Variable("flow_alarm_type", D),    Variable("analog_simulation_select", D),
    Variable("flow_analog_value", DR), MethodEntry("dac_trim")};
// Frequency output settings, all D except flow_digital_value, which is DR.
inline constexpr MenuEntry kFlowRootFrequencyOutputEntries[] = {
    Variable("freq_pulse_switch", D),
    Variable("pulse_scaling", D),
    Variable("max_pulse_width", D),
    Variable("frequency_full_scale_value", D),
    Variable("frequency_upper_range_limit", D),
    Variable("freq_output_config", D),
    Variable("freq_alarm_select", D),
    Variable("freq_simulation_select", D),
    Variable("flow_digital_value", DR)};
// Two relays with the same three settings each, relay 1 listed first, all D.
inline constexpr MenuEntry kFlowRootRelaisEntries[] = {
    Variable("relais1_fct_select", D),       Variable("relais1_switch_on_point", D),
    Variable("relais1_switch_off_point", D), Variable("relais2_fct_select", D),
    Variable("relais2_switch_on_point", D),  Variable("relais2_switch_off_point", D)};
// Batching settings, all D except batch_cycles, which is DR. reset_batch_cycle_method is the last
// item.
inline constexpr MenuEntry kFlowRootBatchingEntries[] = {Variable("assign_batch_variable", D),
                                                         Variable("batch_qty", D),
                                                         Variable("coarse_qty", D),
                                                         Variable("comp_qty", D),
                                                         Variable("batch_status", D),
                                                         Variable("batch_time", D),
                                                         Variable("batch_cycles", DR),
                                                         MethodEntry("reset_batch_cycle_method")};
// A method sits second, between variables. Item order follows this array exactly and is not
// grouped by kind.
inline constexpr MenuEntry kFlowRootDisplayEntries[] = {
    Variable("totalizer_overflow", DR), MethodEntry("reset_totalizer_method"),
    Variable("display_damping", D),     Variable("display_format", D),
    Variable("display_contrast", D),    Variable("customer_language", D)};
// Ten processing variables, all with qualifier 0 only.
inline constexpr MenuEntry kFlowRootProzessParasEntries[] = {
    Variable("low_flow_cutoff", D),    Variable("flow_noise_suppression", D),
    Variable("empty_pipe_control", D), Variable("empty_pipe_delay", D),
    Variable("flow_mode", D),          Variable("flow_direction", D),
    Variable("ecc_function", D),       Variable("ecc_recovery_time", D),
    Variable("amplifier_mode", D),     Variable("amplifier_delay", D)};
// code_entry also appears in kHotKeyEntries and kMenuLockEntries. flow_root_status is a read-only
// submenu here, as it is in kHotKeyEntries.
inline constexpr MenuEntry kFlowRootSystemParasEntries[] = {
    Variable("positive_zero_return", D), Variable("customer_code", D),
    Variable("code_entry", D),           Variable("self_check_switch", D),
    Submenu("flow_root_status", R),      Variable("amplifier_sw_version", DR),
    Variable("commodule_sw_version", DR)};
// Sensor data variables, all D. kHotKeyEntries and kFlowRootConfigEntries both name this menu as a
// Submenu.
inline constexpr MenuEntry kFlowRootSensorDatasEntries[] = {
    Variable("sensor_calf_positive", D),      Variable("sensor_calf_negative", D),
    Variable("sensor_pipe_zero", D),          Variable("flow_tube_diameter", D),
    Variable("max_sampling_rate", D),         Variable("act_sampling_rate", D),
    Variable("flow_sensor_serial_number", D), Variable("sensor_empty_pipe_electrode", D),
    Variable("sensor_ecc_polarity", D)};
// Entries of the quorvex_device record, which kMenuPrintOnlineEntries names as a submenu. All are
// D except write_protect, which is DR.
inline constexpr MenuEntry kQuorvexDeviceEntries[] = {Variable("private_label_distributor", D),
                                                      Variable("tag", D),
                                                      Variable("descriptor", D),
                                                      Variable("message", D),
                                                      Variable("date", D),
                                                      Variable("device_id", D),
                                                      Variable("write_protect", DR)};
// Every entry is a Variable with DR, so each item gets both qualifiers. The names repeat the
// variables of the configuration submenus, together with identity and revision variables such as
// device_type, manufacturer_id and universal_revision, which are all set read only here.
inline constexpr MenuEntry kFlowRootReviewerEntries[] = {
    Variable("device_type", DR),
    Variable("private_label_distributor", DR),
    Variable("flow_units", DR),
    Variable("pulse_output_units", DR),
    Variable("us_conversion_code", DR),
    Variable("length_units", DR),
    Variable("flow_range1_value", DR),
    Variable("flow_range_switch", DR),
    Variable("flow_range2_value", DR),
    Variable("flow_damping_value", DR),
    Variable("current_range", DR),
    Variable("flow_alarm_type", DR),
    Variable("analog_simulation_select", DR),
    Variable("freq_pulse_switch", DR),
    Variable("pulse_scaling", DR),
    Variable("max_pulse_width", DR),
    Variable("frequency_full_scale_value", DR),
    Variable("frequency_upper_range_limit", DR),
    Variable("freq_output_config", DR),
    Variable("freq_alarm_select", DR),
    Variable("freq_simulation_select", DR),
    Variable("relais1_fct_select", DR),
    Variable("relais1_switch_on_point", DR),
    Variable("relais1_switch_off_point", DR),
    Variable("relais2_fct_select", DR),
    Variable("relais2_switch_on_point", DR),
    Variable("relais2_switch_off_point", DR),
    Variable("assign_batch_variable", DR),
    Variable("batch_qty", DR),
    Variable("coarse_qty", DR),
    Variable("comp_qty", DR),
    Variable("batch_time", DR),
    Variable("display_damping", DR),
    Variable("display_format", DR),
    Variable("display_contrast", DR),
    Variable("customer_language", DR),
    Variable("low_flow_cutoff", DR),
    Variable("flow_noise_suppression", DR),
    Variable("empty_pipe_control", DR),
    Variable("empty_pipe_delay", DR),
    Variable("flow_mode", DR),
    Variable("flow_direction", DR),
    Variable("ecc_function", DR),
    Variable("ecc_recovery_time", DR),
    Variable("amplifier_mode", DR),
    Variable("amplifier_delay", DR),
    Variable("positive_zero_return", DR),
    Variable("customer_code", DR),
    Variable("self_check_switch", DR),
    Variable("amplifier_sw_version", DR),
    Variable("commodule_sw_version", DR),
    Variable("flow_upper_sensor_limit", DR),
    Variable("flow_lower_sensor_limit", DR),
    Variable("sensor_calf_positive", DR),
    Variable("sensor_calf_negative", DR),
    Variable("sensor_pipe_zero", DR),
    Variable("flow_tube_diameter", DR),
    Variable("max_sampling_rate", DR),
    Variable("act_sampling_rate", DR),
    Variable("flow_sensor_serial_number", DR),
    Variable("sensor_empty_pipe_electrode", DR),
    Variable("sensor_ecc_polarity", DR),
    Variable("write_protect", DR),
    Variable("manufacturer_id", DR),
    Variable("device_id", DR),
    Variable("tag", DR),
    Variable("descriptor", DR),
    Variable("message", DR),
    Variable("date", DR),
    Variable("universal_revision", DR),
    Variable("transmitter_revision", DR),
    Variable("software_revision", DR),
    Variable("polling_address", DR),
    Variable("burst_mode_select", DR),
    Variable("request_preambles", DR)};
// No entry has qualifiers, so BuildMenu sets neither on any of these items. The list starts with
// customer_code and code_entry and ends with tag, descriptor, message and date.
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
// The three measured values that also appear on both root menus, each DR, for the menuObserveTrend
// record.
inline constexpr MenuEntry kMenuobservetrendEntries[] = {Variable("flow_value", DR),
                                                         Variable("flow_analog_value", DR),
                                                         Variable("flow_totalisator", DR)};
// Four text variables without qualifiers. Their record, UPLOAD_MENU_DTM, carries the same
// "Offline" label as offline_root_menu.
inline constexpr MenuEntry kUploadMenuDtmEntries[] = {Variable("tag"), Variable("descriptor"),
                                                      Variable("message"), Variable("date")};
// The first two entries are collection members. For each, BuildMenu resolves the DTMData
// collection through the kernel and takes its TAG or ADDRESSNr member, and it stores a Nothing
// reference when that cannot be resolved. ADDRESSNr is read only; the three __TVX__ variables have
// no qualifiers.
inline constexpr MenuEntry kTvxConnectionMenuEntries[] = {
    Member("DTMData", "TAG"), Member("DTMData", "ADDRESSNr", R), Variable("__TVX__DynAvailTime"),
    Variable("__TVX__StaticAvailTime"), Variable("__TVX__RefreshOnConnect")};
// A method first, then device_status and the four xmtr_specific_status variables. These are DR in
// kFlowRootStatusEntries but carry no qualifier here.
inline constexpr MenuEntry kMenuDiagnosisEntries[] = {
    MethodEntry("__TVX__ResetCCFMethod"), Variable("device_status"),
    Variable("xmtr_specific_status_0"),   Variable("xmtr_specific_status_1"),
    Variable("xmtr_specific_status_2"),   Variable("xmtr_specific_status_3")};
// Seven variables without qualifiers. All but header_status also appear in other menus of this
// table.
inline constexpr MenuEntry kMenuHeaderEntries[] = {
    Variable("device_type"),  Variable("software_revision"), Variable("tag"),
    Variable("flow_value"),   Variable("flow_analog_value"), Variable("write_protect"),
    Variable("header_status")};
// Two submenus. Their record gives the label as {}, so BuildMenu does not call SetLabel for this
// menu.
inline constexpr MenuEntry kMenuPrintOnlineEntries[] = {Submenu("flow_root_config"),
                                                        Submenu("quorvex_device")};
// A single method entry: the same flow_master_reset that ends kFlowRootConfigEntries.
inline constexpr MenuEntry kMenuResetEntries[] = {MethodEntry("flow_master_reset")};
// customer_code and code_entry without qualifiers, then write_protect as DR.
inline constexpr MenuEntry kMenuLockEntries[] = {Variable("customer_code"), Variable("code_entry"),
                                                 Variable("write_protect", DR)};
// Both simulation selectors with qualifier 0, as in their output submenus.
inline constexpr MenuEntry kMenuSimulationEntries[] = {Variable("analog_simulation_select", D),
                                                       Variable("freq_simulation_select", D)};

// One record per menu: its name, its label and its entries. Each entry array converts to the span,
// so the array's length is the item count BuildMenu loops over. A label written {} is nullopt and
// is never set, which differs from an empty string. The other labels go to SetLabel exactly as
// written, separators included. The table holds 29 records.
inline constexpr MenuRecord kMenuRecords[] = {
    {"review", "Review|fr|Visualisation|de|Ueberblick|kt|rebyu-", kReviewEntries},
    {"flow_root_hart", "HART Output", kFlowRootHartEntries},
    {"flow_root_status", "Status |049Status ", kFlowRootStatusEntries},
    {"flow_root_device_revisions", "Revision #'s", kFlowRootDeviceRevisionsEntries},
    {"hot_key", "Hot key|fr|Touche rapide|de|Blitztaste|kt|holtutoki-", kHotKeyEntries},
    {"offline_root_menu", "Offline", kOfflineRootMenuEntries},
    {"root_menu", "Online|fr|Exploitation|de|Online|kt|onnrainn", kRootMenuEntries},
    {"flow_root_config", "Group Select|049Gruppenwahl", kFlowRootConfigEntries},
    {"flow_root_system_units", "System Units|049System-Einheiten", kFlowRootSystemUnitsEntries},
    {"flow_root_analog_output", "Current Output|049Stromausgang", kFlowRootAnalogOutputEntries},
    {"flow_root_frequency_output", "Puls/Freq. Output|049Imp/Freq.Ausgang",
     kFlowRootFrequencyOutputEntries},
    {"flow_root_relais", "Relays|049Relais", kFlowRootRelaisEntries},
    {"flow_root_batching", "Batching|049Dosieren", kFlowRootBatchingEntries},
    {"flow_root_display", "Display|049Anzeige", kFlowRootDisplayEntries},
    {"flow_root_prozess_paras", "Processing Para.|049Prozess-Parameter",
     kFlowRootProzessParasEntries},
    {"flow_root_system_paras", "System Parameter|049System-Parameter", kFlowRootSystemParasEntries},
    {"flow_root_sensor_datas", "Sensor Data|049Aufnehmer-Daten", kFlowRootSensorDatasEntries},
    {"quorvex_device", "Device Data|049Geraete Daten", kQuorvexDeviceEntries},
    {"flow_root_reviewer", "Review|049Ueberblick", kFlowRootReviewerEntries},
    {"upload_variables", "write variables|049Variablen", kUploadVariablesEntries},
    {"menuObserveTrend", "Observe", kMenuobservetrendEntries},
    {"UPLOAD_MENU_DTM", "Offline", kUploadMenuDtmEntries},
    {"__TVX__connection_menu", "Communication|de|Kommunikation", kTvxConnectionMenuEntries},
    {"menu_Diagnosis", "Diagnosis", kMenuDiagnosisEntries},
    {"menu_Header", "Header", kMenuHeaderEntries},
    {"menu_Print_Online", {}, kMenuPrintOnlineEntries},
    {"menu_Reset", "Reset", kMenuResetEntries},
    {"menu_Lock", "|en|UN-/LOCKING|de|ENT/VERRIEGELUNG|fr|VER/DEVEROUIL.|it|BLOCCO/SBLOCCO",
     kMenuLockEntries},
    {"menu_Simulation", "Simulation", kMenuSimulationEntries},
};

}  // namespace tvx::menus
