// The generated housekeeping variables (refresh settings, interface version,
// patch revision, last communication status, device status line), the
// single-unit variables that receive element units of variable_array, the
// variable_array index and the menu placeholder.
//
// Each record lists its attribute steps in the order the builder issues them.
#pragma once

#include "variables/conditions.h"
#include "variables/record.h"

namespace tvx::variables {

// While the last communication was good the status line stays readable whatever header_state
// holds (header_state is still read, as the description's step does); after a communication
// failure it is read and write.
inline constexpr HandlingSpec kHeaderStateHandling{Access::Read, &kHeaderStateClear, Access::Read, nullptr};
inline constexpr HandlingSpec kHeaderStatusHandling{Access::Read, &kLastCommunicationGood, Access::ReadWrite, &kHeaderStateHandling};

// The placeholder's label doubles as the text of its only entry.
inline constexpr std::string_view kNotApplicable =
    "Not applicable|fr|Sans objet|de|Nicht anwendbar|kt|gaitousimasenn";
inline constexpr Entry kDummyMenuEntries[] = {{0, kNotApplicable}};

// Single engineering units (codes of units_code).
inline constexpr Entry kUnitNoneEntries[] = {{251, ""}};
inline constexpr Entry kUnitSecEntries[] = {{51, "sec"}};
inline constexpr Entry kUnitMilliampereEntries[] = {{39, "mA"}};
inline constexpr Entry kUnitHertzEntries[] = {{38, "Hz"}};
inline constexpr Entry kUnitPercentEntries[] = {{57, "%"}};

inline constexpr Entry kPatchRevEntries[] = {{0, "P1"}};

inline constexpr std::string_view kDeviceStatusLabel = "Device status|de|Gerätestatus";
inline constexpr Entry kHeaderStatusEntries[] = {
    {0, "System OK"},
    {1, "Errors, see menu Diagnosis|de|Fehler, siehe Menü Diagnose"},
};

// Refresh intervals in seconds.
inline constexpr Entry kDynAvailTimeEntries[] = {
    {0, "No Refresh|de|keine Aktualisierung"},
    {5, "after 5 sec|de|nach 5 Sek."},
    {10, "after 10 sec|de|nach 10 Sek."},
    {20, "after 20 sec|de|nach 20 Sek."},
    {30, "after 30 sec|de|nach 30 Sek."},
    {60, "after 60 sec|de|nach 60 Sek."},
};
inline constexpr Entry kStaticAvailTimeEntries[] = {
    {0, "No Refresh|de|keine Aktualisierung"},
    {120, "after 2 min|de|nach 2 Min."},
    {300, "after 5 min|de|nach 5 Min."},
    {600, "after 10 min|de|nach 10 Min."},
    {1200, "after 20 min|de|nach 20 Min."},
    {1800, "after 30 min|de|nach 30 Min."},
    {3600, "after 60 min|de|nach 60 Min."},
};

// Refresh is listed before no refresh; the German text of 0 ends with a blank.
inline constexpr Entry kRefreshOnConnectEntries[] = {
    {1, "Refresh Data Set|de|Datensatz Aktualisieren"},
    {0, "No Refresh|de|keine Aktualisierung "},
};

// 252 (unknown) comes first.
inline constexpr Entry kInterfaceVersionEntries[] = {
    {252, "unknown"},
    {0, "PACTware IDL"},
    {1, "FDT 1.2"},
};

inline constexpr VariableRow kHousekeepingRecords[] = {
    Var("dummy_menu_entry",
        {Label(kNotApplicable),
         Classes({8}),
         Handling(Access::Read),
         Type(Enum(0, kDummyMenuEntries))}),
    // Index values are the element indexes of variable_array, read when the builder runs.
    Var("variable_array_index",
        {Label(""),
         Classes({12}),
         Type(Index("variable_array"))}),
    Var("unit_none",
        {Label(""),
         Classes({3}),
         Handling(Access::Read),
         Type(Enum(251, kUnitNoneEntries))}),
    Var("unit_sec",
        {Label(""),
         Classes({3}),
         Handling(Access::Read),
         Type(Enum(51, kUnitSecEntries))}),
    Var("unit_mA",
        {Label(""),
         Classes({3}),
         Handling(Access::Read),
         Type(Enum(39, kUnitMilliampereEntries))}),
    // The only unit variable without a handling call.
    Var("unit_Hz",
        {Label(""),
         Classes({3}),
         Type(Enum(38, kUnitHertzEntries))}),
    Var("unit_percent",
        {Label(""),
         Classes({3}),
         Handling(Access::Read),
         Type(Enum(57, kUnitPercentEntries))}),
    Var("__TVX__PatchRev",
        {Label("Patch Rev."),
         Classes({12}),
         Handling(Access::Read),
         Type(Enum(0, kPatchRevEntries))}),
    // Handling is decided after the entries, from the last communication
    // status and header_state.
    Var("header_status",
        {Label(kDeviceStatusLabel),
         Classes({12}),
         Type(Enum(1, kHeaderStatusEntries)),
         HandlingChoice(kHeaderStatusHandling)}),
    Var("header_state",
        {Label(kDeviceStatusLabel),
         Classes({12}),
         Type(Signed(1))}),
    Var("__TVX__LASTCOMMUNICATIONSTATUS",
        {Label("Last Communication Status"),
         Classes({12}),
         Type(Signed(1))}),
    Var("__TVX__DynAvailTime",
        {Label("Dynamic Parameter Refresh|de|Aktualisierung dynamischer Parameter"),
         Help("timer interval for refresh of dynamic parameters"
              "|de|Zeitintervall für die Aktualisierung dynamischer Parameter"),
         Classes({12}),
         Type(Enum(60, kDynAvailTimeEntries))}),
    // The only two-byte enumeration.
    Var("__TVX__StaticAvailTime",
        {Label("Static Parameter Refresh|de|Aktualisierung statischer Parameter"),
         Help("timer interval for refresh of static parameters"
              "|de|Zeitintervall für die Aktualisierung statischer Parameter"),
         Classes({12}),
         Type(Enum(3600, kStaticAvailTimeEntries, 2))}),
    Var("__TVX__RefreshOnConnect",
        {Label("Refresh on Connect|de|Aktualisierung beim Verbindungsaufbau"),
         Help("Sets the behavior for the connect."
              "\r\nNo Refresh: the data set is not read from the device when the connection "
              "is made."
              "\r\nRefresh Data Set: all parameters are read from the device when the "
              "connection is made."
              "|de|Legt das Verhalten beim Verbindungsaufbau fest."
              "\r\nkeine Aktualisierung: Der Datensatz wird beim Verbindungsaufbau nicht aus "
              "dem Gerät gelesen."
              "\r\nDatensatz Aktualisieren: Beim Verbindungsaufbau werden alle Parameter aus "
              "dem Gerät gelesen."),
         Classes({12}),
         Type(Enum(1, kRefreshOnConnectEntries))}),
    Var("__TVX__InterfaceVersion",
        {Label("Interface Version"),
         Classes({12}),
         Type(Enum(252, kInterfaceVersionEntries))}),
};

}  // namespace tvx::variables
