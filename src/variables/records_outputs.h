// Records of the output, relay and batching variables: the current output, the
// frequency/pulse output, the two relays and the batching function.
//
// Steps run in the order Validity, Label, Help, Unit, Classes, Handling,
// PostEdit, Type. The frequency and pulse settings are valid by output mode,
// the relay switch points by relay function and the batching values while
// batching is on. The relay functions and the simulation currents on offer
// depend on other settings (conditional entries, each block read once per call).
#pragma once

#include "variables/conditions.h"
#include "variables/record.h"

namespace tvx::variables {

// --- enumeration entries --------------------------------------------------

inline constexpr Entry kTransferFunctionEntries[] = {
    {0, "Linear|fr|Linéaire|de|Linear|kt|rinia"},
    {1, "Sq root|fr|Racine carrée|de|Radiziert|kt|sukuwhea ru-to"},
    {253, "Spcl|fr|Spécial|de|Sonder|kt|supesyaru"},
};

// Values that the read-only flow_alarm_select record can return. Its handling is Read, so these
// texts only label what the device reports and are never offered as a choice to write through this
// record. The codes are sparse (0, 1, 251, 253), so they are matched by value, not by position.
// 253 has the same Spcl text as in kTransferFunctionEntries, and 251 is also the code of
// unit_none's single entry in the housekeeping records. The same number can mean something else in
// kFlowAlarmTypeEntries: 0 is Hi here but Low there.
inline constexpr Entry kFlowAlarmSelectEntries[] = {
    {0, "Hi|fr|Haut|de|Hoch"},
    {1, "Lo|fr|Bas|de|Tief"},
    {251, "None|fr|Néant|de|Kein|kt|nasi"},
    {253, "Spcl|fr|Spécial|de|Sonder|kt|supesyaru"},
};

// Volume units: the units table's texts, except the device's own 244.
inline constexpr Entry kPulseOutputUnitsEntries[] = {
    Copied(41, "units_code"), Copied(236, "units_code"), Copied(43, "units_code"),
    Copied(40, "units_code"), Copied(46, "units_code"), {244, "* 1000 gal"},
    Copied(112, "units_code"),
};

// The read-only copy spells 244 without the blank.
inline constexpr Entry kPulseOutputUnitSelectedEntries[] = {
    Copied(41, "units_code"), Copied(236, "units_code"), Copied(43, "units_code"),
    Copied(40, "units_code"), Copied(46, "units_code"), {244, "*1000 gal"},
    Copied(112, "units_code"),
};

// Span choices for the writable current_range record. Only codes 1 and 3 exist, so no entry here
// covers 0 or 2. The simulation list below offers its 22 mA entry under kCurrentSpan3 and its 25
// mA entry under kCurrentSpan1, and code 1 is the span whose text and help mention 25 mA. Example:
// with current_range at 1, the 25 mA simulation entry (code 8) is the one guarded by the condition
// named for span 1. If these codes are renumbered, conditions whose bodies test them have to
// follow.
inline constexpr Entry kCurrentRangeEntries[] = {
    {1, "4-20 mA (25 mA)"},
    {3, "4-20 mA"},
};

// Alarm behaviour choices for the writable flow_alarm_type record. The codes run from 0 to 3
// without gaps and follow the order of the record's help text: low current, high current, hold the
// last value, keep running. Low and High carry a single |049 second text, while Hold and Run carry
// the full |fr|de|kt set, so both forms occur in one list. The frequency output's
// kFreqAlarmSelectEntries numbers these differently, with Hold as 1 and Run as 2, so a code cannot
// be carried from one alarm list to the other unchanged.
inline constexpr Entry kFlowAlarmTypeEntries[] = {
    {0, "Low|049Minimum"},
    {1, "High|049Maximum"},
    {2, "Hold|fr|Arrêt|de|Halten|kt|ho-rudo"},
    {3, "Run|fr|Marche|de|Betrieb|kt|rann"},
};

// 22 mA only with span 3, 25 mA only with span 1.
inline constexpr Entry kAnalogSimulationSelectEntries[] = {
    {0, kOff},
    {2, "2 mA"},
    {3, "4 mA"},
    {5, "12 mA"},
    {6, "20 mA"},
    EntryIf(kCurrentSpan3, 7, "22 mA"),
    EntryIf(kCurrentSpan1, 8, "25 mA"),
};

// The two modes written through freq_pulse_switch: according to the record's help, 0 gives a
// frequency proportional to flow and 1 gives pulses per volume. The settings that belong to each
// mode carry their own guards. pulse_scaling and max_pulse_width are guarded by kPulseMode, while
// frequency_full_scale_value and frequency_upper_range_limit are guarded by kFrequencyMode. The
// record lists give_update_notice as its post-edit step. So do the other selections in this file
// whose settings gate the validity of further records: the relay functions and the batch
// assignment.
inline constexpr Entry kFreqPulseSwitchEntries[] = {
    {0, "Freq|049Frequenz"},
    {1, "Pulse|049Impulse"},
};

// Output stage choices for freq_output_config. Like freq_alarm_select, this record has neither a
// validity guard nor a post-edit step, so it is not tied to kPulseMode or kFrequencyMode. In this
// table the low bit of the code picks the logic and bit 1 picks the stage. Even codes are positive
// and odd codes negative; 0 and 1 are passive, 2 and 3 active. Example: code 3 = 2 + 1 is active
// with negative logic, and code 1 is passive with negative logic. A new code should keep to the
// same bit meaning.
inline constexpr Entry kFreqOutputConfigEntries[] = {
    {0, "passiv/pos|049Passiv/Positiv"},
    {1, "passiv/neg|049Passiv/Negativ"},
    {2, "activ/pos|049Aktiv/Positiv"},
    {3, "activ/neg|049Aktiv/Negativ"},
};

// Error behaviour choices for freq_alarm_select, with codes 0 to 2. The numbering is not the one
// used by the current output's kFlowAlarmTypeEntries: Hold is 1 here but 2 there, Run is 2 here
// but 3 there, and this list has no High entry. The second texts use the |de| form, unlike most
// frequency output lists, which use |049. freq_alarm_select has no validity step, so the list is
// not bound to either output mode's condition.
inline constexpr Entry kFreqAlarmSelectEntries[] = {
    {0, "Low|de|Letzte Wert"},
    {1, "Hold|de|Aktuelle Wert"},
    {2, "Run|de|Ruhepegel"},
};

// Fixed simulation frequencies for freq_simulation_select, with codes 0 to 5; 0 means off and uses
// the shared kOff text. Unlike kAnalogSimulationSelectEntries this list has no EntryIf entries, so
// all six choices are listed whatever other settings hold. Every edit runs
// enter_exit_frequency_simulation as the post-edit step. Per the record's help, 0 returns the
// output to the measured value and every other code drives the listed frequency; code 4, for
// example, drives 1 kHz.
inline constexpr Entry kFreqSimulationSelectEntries[] = {
    {0, kOff},
    {1, "0 Hz"},
    {2, "2 Hz"},
    {3, "10 Hz"},
    {4, "1 kHz"},
    {5, "10 kHz"},
};

// Relay 1: the EPD entries need empty-pipe detection, the range entry dual
// range and the precontact batching.
inline constexpr Entry kRelais1FctSelectEntries[] = {
    {0, "Failure|049Fehler"},
    EntryIf(kEpdConfigured, 1, "EPD|049MSUE"),
    EntryIf(kEpdConfigured, 2, "Failure+EPD|049Fehler+MSUE"),
    EntryIf(kDualRangeConfigured, 3, "Range|049MBU"),
    EntryIf(kBatching, 4, "Batch precontact|049Dosiervorkontakt"),
    {5, "Flow-Dir|049Durchfl Richt."},
    {6, "Limit 1|049Grenzwert 1"},
};

// Relay 2 has no failure entries.
inline constexpr Entry kRelais2FctSelectEntries[] = {
    EntryIf(kEpdConfigured, 1, "EPD|049MSUE"),
    EntryIf(kDualRangeConfigured, 3, "Range|049MBU"),
    EntryIf(kBatching, 4, "Batch contact|049Dosierkontakt"),
    {5, "Flow-Dir|049Durchfl Richt."},
    {6, "Limit 2|049Grenzwert 2"},
};

// Choices for assign_batch_variable: 0 uses the shared kOff text and 1 assigns batching to the
// volume, as the record's help describes. In this file seven records carry Validity(kBatching):
// batch_qty, coarse_qty, comp_qty, batch_status, batch_time, batch_cycles and reset_batch_cycles.
// Both relay lists also offer code 4 only under kBatching, and self_check_switch in the service
// records is guarded by kNotBatching. The record runs give_update_notice after an edit.
inline constexpr Entry kAssignBatchVariableEntries[] = {
    {0, kOff},
    {1, "Volume|049Volumen"},
};

// Commands for batch_status, which is valid only under kBatching and belongs to classes 6 and 9.
// The codes belong to the actions, not to the list order: Cancel is 0 and listed first, Start is 1
// and Stop is 2. Anyone reordering the texts must therefore keep each code with its action. Start
// has no '|' part, so it carries no separate second text, unlike Cancel and Stop. This record has
// no handling step, unlike the read-only batch_cycles and the write-only reset_batch_cycles that
// follow it.
inline constexpr Entry kBatchStatusEntries[] = {
    {0, "Cancel|049Abbrechen"},
    {1, "Start"},
    {2, "Stop|049Stopp"},
};

// --- records --------------------------------------------------------------

inline constexpr VariableRow kOutputRecords[] = {
    Var("flow_analog_value",
        {Label("AO1|fr|SA1|de|AA1|kt|.b.AO1.e."),
         Help("Current of analog output 1 in milliamperes."
              "|fr|Courant de la sortie analogique 1 en milliampères."
              "|de|Strom des Analogausgangs 1 in Milliampere."
              "|kt|anarogu syuturyoku .b.1.e. no dennryuu (.b.mA.e.)"),
         Unit("mA|kt|.b.mA.e."),
         Classes({4, 9}),
         Handling(Access::Read),
         Type(Float().Display(".2f"))}),
    Var("transfer_function",
        {Label("Xfer fnctn|fr|Fonct transfert|de|Übertragungsfkt|kt|dennsou kannsuu"),
         Help("Relation between the primary variable and the current of analog output 1."
              "|fr|Relation entre la variable primaire et le courant de la sortie analogique 1."
              "|de|Zusammenhang zwischen Primärvariable und Strom des Analogausgangs 1."
              "|kt|.b.PV.e. to anarogu syuturyoku .b.1.e. no dennryuu no kannkei"),
         Classes({4}),
         Handling(Access::Read),
         Type(Enum(253, kTransferFunctionEntries))}),
    Var("flow_alarm_select",
        {Label("AO Alrm typ|fr|Type alarme SA|de|AA Alarmtyp|kt|.b.AO .e.ara-mu taipu"),
         Help("Alarm action of analog output 1: the current it drives when the device detects a failure."
              "|fr|Action d'alarme de la sortie analogique 1 : courant fourni en cas de défaut de "
              "l'appareil."
              "|de|Alarmverhalten des Analogausgangs 1: Strom, den er bei einem Gerätefehler ausgibt."
              "|kt|anarogu syuturyoku .b.1.e. no ara-mu dousa"),
         Classes({4}),
         Handling(Access::Read),
         Type(Enum(253, kFlowAlarmSelectEntries))}),
    Var("pulse_output_units",
        {Label("Vol Unit|049Einh Vol"),
         Help("Volume unit of the pulse output and the totalizer."
              "|049Volumeneinheit des Impulsausgangs und des Summenzaehlers."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(244, kPulseOutputUnitsEntries))}),
    Var("pulse_output_unit_selected",
        {Label("Vol Unit|049Einh Vol"),
         Classes({3}),
         Handling(Access::Read),
         Type(Enum(244, kPulseOutputUnitSelectedEntries))}),
    Var("flow_digital_value",
        {Label("FO1"),
         Help("Frequency present at frequency output 1.|049Aktuelle Frequenz am Frequenzausgang 1."),
         Unit("Hz|kt|.b.Hz.e."),
         Classes({5, 9}),
         Handling(Access::Read),
         Type(Float().Display(".5g"))}),
    Var("pulse_scaling",
        {Validity(kPulseMode),
         Label("Puls scaling|fr|Échelle impulsion|de|Impulswertigkeit|kt|parusu suke-ringu"),
         Help("Volume per output pulse, in the selected volume unit."
              "|049Volumen pro Ausgangsimpuls in der gewaehlten Volumeneinheit."),
         Classes({5}),
         Type(Float().Display(".5g").Edit(".5g"))}),
    Var("current_range",
        {Label("Current Span|049Strombereich"),
         Help("Signal range of the current output; with the 25 mA setting the output can drive up "
              "to 25 mA.|049Signalbereich des Stromausgangs; mit der Einstellung 25 mA kann der "
              "Ausgang bis 25 mA ausgeben."),
         Classes({4}),
         Type(Enum(3, kCurrentRangeEntries))}),
    Var("flow_alarm_type",
        {Label("Alarm Type|049Alarmtyp"),
         Help("Behaviour of the current output when the device detects an error: low or high alarm "
              "current, hold the last value, or keep running.|049Verhalten des Stromausgangs bei "
              "einem Geraetefehler: minimaler oder maximaler Alarmstrom, letzten Wert halten oder "
              "weiterlaufen."),
         Classes({4}),
         Type(Enum(3, kFlowAlarmTypeEntries))}),
    Var("analog_simulation_select",
        {Label("Analog Sim|049Simu Strom"),
         Help("Drives a fixed simulation current at the current output; Off returns to the measured "
              "value.|049Gibt einen festen Simulationsstrom am Stromausgang aus; Aus kehrt zum "
              "Messwert zurueck."),
         Classes({2}),
         PostEdit({"enter_exit_current_simulation"}),
         Type(Enum(15, kAnalogSimulationSelectEntries))}),
    Var("freq_pulse_switch",
        {Label("Freq/Pulse|049Freq/Imp"),
         Help("Selects whether the frequency output delivers a frequency proportional to flow or "
              "pulses per volume.|049Waehlt, ob der Frequenzausgang eine durchflussproportionale "
              "Frequenz oder Impulse pro Volumen ausgibt."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(1, kFreqPulseSwitchEntries))}),
    Var("max_pulse_width",
        {Validity(kPulseMode),
         Label("Puls width|fr|Largeur impulsion|de|Impulsbreite|kt|parusu haba"),
         Help("Maximum width of an output pulse in seconds."
              "|049Maximale Breite eines Ausgangsimpulses in Sekunden."),
         Unit("s"),
         Classes({5}),
         Type(Float().Display("4.2f").Edit("4.2f").Min(Dbl(0.05)).Max(Int(2)))}),
    Var("frequency_full_scale_value",
        {Validity(kFrequencyMode),
         Label("Max Freq|049Endfrequenz"),
         Help("Output frequency at the end of the measuring range, in Hz."
              "|049Ausgangsfrequenz am Messbereichsendwert in Hz."),
         Unit("Hz|kt|.b.Hz.e."),
         Classes({5}),
         Type(Signed(2).Display("5u").Edit("5u").Min(Int(2)).Max(Int(10000)))}),
    Var("frequency_upper_range_limit",
        {Validity(kFrequencyMode),
         Label("URV|049Endwert"),
         Help("Flow value at which the frequency output reaches its full-scale frequency."
              "|049Durchflusswert, bei dem der Frequenzausgang seine Endfrequenz erreicht."),
         Classes({5}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("freq_output_config",
        {Label("Output|049Ausgang"),
         Help("Output stage of the frequency output: passive or active, positive or negative logic."
              "|049Ausgangsstufe des Frequenzausgangs: passiv oder aktiv, positive oder negative "
              "Logik."),
         Classes({2}),
         Type(Enum(3, kFreqOutputConfigEntries))}),
    Var("freq_alarm_select",
        {Label("FO Alarm Type|049Fehlerverh"),
         Help("Behaviour of the frequency output when the device detects an error."
              "|049Verhalten des Frequenzausgangs bei einem Geraetefehler."),
         Classes({2}),
         Type(Enum(2, kFreqAlarmSelectEntries))}),
    Var("freq_simulation_select",
        {Label("Freq Sim|049Simu Freq"),
         Help("Drives a fixed simulation frequency at the frequency output; Off returns to the "
              "measured value.|049Gibt eine feste Simulationsfrequenz am Frequenzausgang aus; Aus "
              "kehrt zum Messwert zurueck."),
         Classes({2}),
         PostEdit({"enter_exit_frequency_simulation"}),
         Type(Enum(5, kFreqSimulationSelectEntries))}),
    Var("relais1_fct_select",
        {Label("Rel1 fct|049Funkt Rel1"),
         Help("Function of relay 1: failure or empty-pipe alarm, range indication, batch "
              "precontact, flow direction or flow limit.|049Funktion von Relais 1: Fehler- oder "
              "MSUE-Meldung, Messbereichsanzeige, Dosiervorkontakt, Durchflussrichtung oder "
              "Grenzwert."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(15, kRelais1FctSelectEntries))}),
    Var("relais1_switch_on_point",
        {Validity(kRelais1SwitchOn),
         Label("Switch on R1|049Einsch Rel1"),
         Help("Flow value at which relay 1 switches on."
              "|049Durchflusswert, bei dem Relais 1 einschaltet."),
         Classes({6}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("relais1_switch_off_point",
        {Validity(kRelais1SwitchOff),
         Label("Switch off R1|049Aussch Rel1"),
         Help("Flow value at which relay 1 switches off."
              "|049Durchflusswert, bei dem Relais 1 ausschaltet."),
         Classes({6}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("relais2_fct_select",
        {Label("Rel2 fct|049Funkt Rel2"),
         Help("Function of relay 2: empty-pipe alarm, range indication, batch contact, flow "
              "direction or flow limit.|049Funktion von Relais 2: MSUE-Meldung, "
              "Messbereichsanzeige, Dosierkontakt, Durchflussrichtung oder Grenzwert."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(14, kRelais2FctSelectEntries))}),
    Var("relais2_switch_on_point",
        {Validity(kRelais2SwitchOn),
         Label("Switch on R2|049Einsch Rel2"),
         Help("Flow value at which relay 2 switches on."
              "|049Durchflusswert, bei dem Relais 2 einschaltet."),
         Classes({6}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("relais2_switch_off_point",
        {Validity(kRelais2SwitchOff),
         Label("Switch off R2|049Aussch Rel2"),
         Help("Flow value at which relay 2 switches off."
              "|049Durchflusswert, bei dem Relais 2 ausschaltet."),
         Classes({6}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("assign_batch_variable",
        {Label("Batch Variable|049Dosiergroesse"),
         Help("Switches the batching function off or assigns it to the volume."
              "|049Schaltet die Dosierfunktion aus oder ordnet sie dem Volumen zu."),
         Classes({8}),
         PostEdit({"give_update_notice"}),
         Type(Enum(1, kAssignBatchVariableEntries))}),
    Var("batch_qty",
        {Validity(kBatching),
         Label("Batch Preset|049Dosiermenge"),
         Help("Quantity to be delivered in one batch.|049Pro Dosierung abzugebende Menge."),
         Classes({2}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("coarse_qty",
        {Validity(kBatching),
         Label("Batch Prewarn|049Vorabschaltmenge"),
         Help("Quantity before the end of the batch at which the batch precontact switches."
              "|049Menge vor Dosierende, bei der der Dosiervorkontakt schaltet."),
         Classes({2}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("comp_qty",
        {Validity(kBatching),
         Label("Compens.Quantity|049Korrekturmenge"),
         Help("Correction for the quantity that still flows after the batch contact opens."
              "|049Korrektur fuer die Menge, die nach dem Oeffnen des Dosierkontakts nachlaeuft."),
         Classes({2}),
         Type(Float().Display("+.5g").Edit("+.5g"))}),
    Var("batch_status",
        {Validity(kBatching),
         Label("Batching|049Dosieren"),
         Help("Starts, stops or cancels a batch.|049Startet, stoppt oder bricht eine Dosierung ab."),
         Classes({6, 9}),
         Type(Enum(2, kBatchStatusEntries))}),
    Var("batch_time",
        {Validity(kBatching),
         Label("Max. Batch Time|049Dosierzeit max."),
         Help("Longest permitted duration of a batch in seconds; a longer batch is reported."
              "|049Laengste zulaessige Dauer einer Dosierung in Sekunden; eine laengere Dosierung "
              "wird gemeldet."),
         Unit("s"),
         Classes({2}),
         Type(Signed(2).Display("5u").Min(Int(0)).Max(Int(30000)))}),
    Var("batch_cycles",
        {Validity(kBatching),
         Label("Batch Cycle|049Dosierzaehler"),
         Help("Number of batches carried out.|049Anzahl der durchgefuehrten Dosierungen."),
         Classes({9, 2}),
         Handling(Access::Read),
         Type(Float().Display("7.0f"))}),
    Var("reset_batch_cycles",
        {Validity(kBatching),
         Label(""),
         Classes({0}),
         Handling(Access::Write),
         Type(Signed(2))}),
};

}  // namespace tvx::variables
