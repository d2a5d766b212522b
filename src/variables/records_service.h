// Records of the display, service and sensor variables: local display and
// operation, software versions and options, and the amplifier and sensor
// service settings.
//
// Steps run in the order Validity, Label, Help, Unit, Classes, Handling,
// PostEdit, Type. The sensor parameters are writable only while code_entry
// holds the service code (read and write then, read only otherwise); electrode
// cleaning needs its option bit in system_options, the amplifier settings need
// amplifier software 30100 or later.
#pragma once

#include "variables/conditions.h"
#include "variables/record.h"

namespace tvx::variables {

// --- enumeration entries --------------------------------------------------

inline constexpr Entry kDisplayFormatEntries[] = {
    {1, "x.xxxx"},
    {2, "x.xxx"},
    {3, "x.xx"},
};

// Languages of the local display for customer_language. The codes run from 0 to 11 without gaps,
// and each code stays paired with its text, so moving a text means moving its code with it. Codes
// 0 to 4 carry the full |fr|de|kt set of texts. Codes 5 to 8 and 10 carry a single |049 text, and
// codes 9 and 11 carry only the English text. customer_language has no handling, validity or
// post-edit step, so it is not tied to the service code the way the sensor parameters are.
inline constexpr Entry kCustomerLanguageEntries[] = {
    {0, "English|fr|Anglais|de|Englisch|kt|eigo"},
    {1, "German|fr|Allemand|de|Deutsch|kt|doitugo"},
    {2, "French|fr|Français|de|Französisch|kt|hurannsugo"},
    {3, "Spanish|fr|Espagnol|de|Spanisch|kt|supeinngo"},
    {4, "Italian|fr|Italien|de|Italienisch|kt|itariago"},
    {5, "Dutch|049Netherlands"},
    {6, "Danish|049Dansk"},
    {7, "Norwegian|049Norsk"},
    {8, "Swedish|049Svensk"},
    {9, "Finnish"},
    {10, "Bahasa Indonesia|049Bahasa"},
    {11, "Japanese"},
};

// Modes for empty_pipe_control, which is valid only under kEpdElectrodePresent and runs
// give_update_notice after an edit. Codes 0 and 1 switch empty-pipe detection off and on.
// According to the record's help, 2 and 3 start the empty-pipe and full-pipe adjustments.
// empty_pipe_delay has its own guard, kEpdDelayApplies, and the relay lists in the output records
// offer their EPD codes only under kEpdConfigured. Any condition whose body tests these codes has
// to follow a renumbering.
inline constexpr Entry kEmptyPipeControlEntries[] = {
    {0, kOff},
    {1, kOn},
    {2, "Adj empty pipe|049Leer-Abgleich"},
    {3, "Adj full pipe|049Voll-Abgleich"},
};

// The 1, 2 and 5 second texts begin with a blank.
inline constexpr Entry kEmptyPipeDelayEntries[] = {
    {0, " 1 s"}, {1, " 2 s"}, {2, " 5 s"}, {3, "10 s"}, {4, "30 s"}, {5, "60 s"},
};

// Signal processing modes for amplifier_mode: 0 is Normal and 1 to 4 are numbered modes, none with
// a second text. The record is valid only under kAmplifierModeAvailable. amp_sw_rev is read only
// and bounded from 20000 to 32767, a range that includes 30100. The help says the amplifier delay
// applies in Normal mode, so code 0 is the case that amplifier_delay, guarded by
// kAmplifierDelayApplies, is described for. Edits run give_update_notice.
inline constexpr Entry kAmplifierModeEntries[] = {
    {0, "Normal"}, {1, "Mode 1"}, {2, "Mode 2"}, {3, "Mode 3"}, {4, "Mode 4"},
};

// No/yes answer for sensor_empty_pipe_electrode, with 0 for no and 1 for yes, built from the
// shared kNo and kYes texts. The record is read and write under kServiceCode and read only
// otherwise, and it runs give_update_notice after an edit. Its help says the value records whether
// the sensor has an electrode for empty-pipe detection. The list is kept apart from kOffOnEntries,
// which self_check_switch and ecc_function use, even though both offer codes 0 and 1.
inline constexpr Entry kSensorEmptyPipeElectrodeEntries[] = {{0, kNo}, {1, kYes}};

// Polarity choices for sensor_ecc_polarity: 0 is positive and 1 is negative, each with a |049
// second text. The record shares the kEccOption guard with ecc_function, so both are valid under
// the same condition. Only this one uses kServiceCode handling, which makes it writable with the
// service code and read only without it. ecc_recovery_time has a guard of its own,
// kEccRecoveryApplies.
inline constexpr Entry kSensorEccPolarityEntries[] = {
    {0, "positive|049positiv"},
    {1, "negative|049negativ"},
};

// Six entries, codes 0 to 5, each with an empty text, for the read-only, unlabelled system_options
// record in class 8. Since the texts are empty, these entries label nothing on their own. Records
// that depend on an option in this value do so through conditions such as kEccOption, which guards
// ecc_function and sensor_ecc_polarity.
inline constexpr Entry kSystemOptionsEntries[] = {
    {0, ""}, {1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""},
};

// --- records --------------------------------------------------------------

inline constexpr VariableRow kServiceRecords[] = {
    Var("display_damping",
        {Label("Display Damping|049Daempfung Anzeige"),
         Help("Damping time of the local display in seconds."
              "|049Daempfungszeit der Vor-Ort-Anzeige in Sekunden."),
         Unit("s"),
         Classes({8}),
         Type(Signed(2).Display("2u").Edit("2u").Min(Int(0)).Max(Int(99)))}),
    Var("display_format",
        {Label("Display Format|049Format Anzeige"),
         Help("Number of decimal places shown on the local display."
              "|049Anzahl der Nachkommastellen auf der Vor-Ort-Anzeige."),
         Classes({0}),
         Type(Enum(3, kDisplayFormatEntries))}),
    Var("display_contrast",
        {Label("LCD Contrast|049Kontrast LCD"),
         Help("Contrast of the LCD display in percent.|049Kontrast der LCD-Anzeige in Prozent."),
         Unit("%"),
         Classes({0}),
         Type(Signed(2).Display("3u").Edit("3u").Min(Int(0)).Max(Int(100)))}),
    Var("customer_language",
        {Label("Language|049Sprache"),
         Help("Language of the local display.|049Sprache der Vor-Ort-Anzeige."),
         Classes({0}),
         Type(Enum(11, kCustomerLanguageEntries))}),
    Var("customer_code",
        {Label("Customer Code|049Kundencode"),
         Help("The customer's own access code for the local operation."
              "|049Eigener Zugangscode des Kunden fuer die Vor-Ort-Bedienung."),
         Classes({0}),
         Type(Signed(2).Display("4u").Edit("4u").Min(Int(0)).Max(Int(9999)))}),
    Var("code_entry",
        {Label("Code Entry|049Code Eingabe"),
         Help("Entry of the access code; -1 switches write protection on."
              "|049Eingabe des Zugangscodes; -1 schaltet den Schreibschutz ein."),
         Classes({2}),
         Type(Signed(2).Display("4d").Edit("4d").Min(NegInt(1)).Max(Int(9999)))}),
    Var("self_check_switch",
        {Validity(kNotBatching),
         Label("Self check|049Selbstueberw"),
         Help("Switches the self check of the device on or off."
              "|049Schaltet die Selbstueberwachung des Geraets ein oder aus."),
         Classes({2}),
         Type(Enum(1, kOffOnEntries))}),
    Var("amplifier_sw_version",
        {Label("SW AMP|049SW Verst"),
         Help("Software version of the amplifier.|049Softwareversion des Verstaerkers."),
         Classes({2}),
         Handling(Access::Read),
         Type(PackedAscii(8))}),
    Var("commodule_sw_version",
        {Label("SW COM|049SW COM"),
         Help("Software version of the communication module."
              "|049Softwareversion des Kommunikationsmoduls."),
         Classes({2}),
         Handling(Access::Read),
         Type(PackedAscii(8))}),
    Var("empty_pipe_control",
        {Validity(kEpdElectrodePresent),
         Label("EPD|049MSUE"),
         Help("Switches empty-pipe detection on or off and starts its empty-pipe and full-pipe "
              "adjustments.|049Schaltet die Messstoffueberwachung ein oder aus und startet den "
              "Leer- und den Vollabgleich."),
         Classes({2, 9}),
         PostEdit({"give_update_notice"}),
         Type(Enum(3, kEmptyPipeControlEntries))}),
    Var("empty_pipe_delay",
        {Validity(kEpdDelayApplies),
         Label("EPD Delay|049Ansprechzeit MSUE"),
         Help("Time an empty pipe must persist before it is reported."
              "|049Zeit, die ein leeres Rohr anstehen muss, bevor es gemeldet wird."),
         Classes({2}),
         Type(Enum(5, kEmptyPipeDelayEntries))}),
    Var("ecc_function",
        {Validity(kEccOption),
         Label("Function ECC|049Funktion ECC"),
         Help("Switches the electrode cleaning (ECC) on or off."
              "|049Schaltet die Elektrodenreinigung (ECC) ein oder aus."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(1, kOffOnEntries))}),
    Var("ecc_recovery_time",
        {Validity(kEccRecoveryApplies),
         Label("Recovery Time ECC|049Erholzeit ECC"),
         Help("Recovery time in seconds after electrode cleaning before the measurement resumes."
              "|049Erholzeit in Sekunden nach der Elektrodenreinigung, bevor die Messung "
              "fortgesetzt wird."),
         Unit("s"),
         Classes({2}),
         Type(Signed(2).Display("3u").Edit("3u").Min(Int(1)).Max(Int(255)))}),
    Var("amplifier_mode",
        {Validity(kAmplifierModeAvailable),
         Label("Ampl. Mode|049Verst. Modus"),
         Help("Signal processing mode of the amplifier; the amplifier delay applies in Normal mode."
              "|049Signalverarbeitungsmodus des Verstaerkers; im Modus Normal gilt die "
              "Verstaerkerverzoegerung."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(4, kAmplifierModeEntries))}),
    Var("amplifier_delay",
        {Validity(kAmplifierDelayApplies),
         Label("Ampl. Delay|049Verzoegerung"),
         Help("Delay of the amplifier's signal processing in Normal mode."
              "|049Verzoegerung der Signalverarbeitung des Verstaerkers im Modus Normal."),
         Classes({2}),
         Type(Signed(2).Display("4u").Edit("4u").Min(Int(10)).Max(Int(1000)))}),
    Var("sensor_calf_positive",
        {Label("Calf pos|049K-Faktor Pos"),
         Help("Calibration factor of the sensor for positive flow direction."
              "|049Kalibrierfaktor des Messaufnehmers fuer positive Durchflussrichtung."),
         Classes({0}),
         HandlingIf(kServiceCode, Access::ReadWrite, Access::Read),
         Type(Float().Display(".4f").Edit("6.4f").Min(Dbl(0.5)).Max(Int(2)))}),
    Var("sensor_calf_negative",
        {Label("Calf neg|049K-Faktor Neg"),
         Help("Calibration factor of the sensor for negative flow direction."
              "|049Kalibrierfaktor des Messaufnehmers fuer negative Durchflussrichtung."),
         Classes({0}),
         HandlingIf(kServiceCode, Access::ReadWrite, Access::Read),
         Type(Float().Display(".4f").Edit("6.4f").Min(Dbl(0.5)).Max(Int(2)))}),
    Var("sensor_pipe_zero",
        {Label("Zero point|049Nullpunkt"),
         Help("Zero point correction of the sensor.|049Nullpunktkorrektur des Messaufnehmers."),
         Classes({0}),
         HandlingIf(kServiceCode, Access::ReadWrite, Access::Read),
         Type(Signed(2).Display("5d").Edit("5d").Min(NegInt(1000)).Max(Int(1000)))}),
    Var("flow_tube_diameter",
        {Label("Line size|049Nennweite"),
         Help("Nominal diameter of the flow tube in the selected length unit."
              "|049Nennweite des Messrohrs in der gewaehlten Laengeneinheit."),
         Classes({0}),
         HandlingIf(kServiceCode, Access::ReadWrite, Access::Read),
         PostEdit({"give_update_notice"}),
         Type(Float()
                  .DisplayIf(kLineSizeInMillimetres, ".0f", ".4f")
                  .EditIf(kLineSizeInMillimetres, "4.0f", "7.4f")
                  .MinIf(kLineSizeInMillimetres, Int(2), Dbl(0.08333))
                  .MaxIf(kLineSizeInMillimetres, Int(2000), Int(78)))}),
    Var("max_sampling_rate",
        {Label("max SAPS|049Max Abtast"),
         Help("Highest sampling rate of the amplifier in samples per second."
              "|049Hoechste Abtastrate des Verstaerkers in Abtastungen pro Sekunde."),
         Unit("/ s"),
         Classes({0}),
         HandlingIf(kServiceCode, Access::ReadWrite, Access::Read),
         Type(Float().Display(".1f").Edit("4.1f").Min(Int(1)).Max(Int(60)))}),
    Var("act_sampling_rate",
        {Label("act SAPS|049Abtastrate"),
         Help("Sampling rate in use, in samples per second; at most the maximum sampling rate."
              "|049Verwendete Abtastrate in Abtastungen pro Sekunde; hoechstens die maximale "
              "Abtastrate."),
         Unit("/ s"),
         Classes({0, 9}),
         HandlingIf(kServiceCode, Access::ReadWrite, Access::Read),
         Type(Float().Display(".1f").Edit("4.1f").Min(Int(1)).Max(
             CurrentValueOf("max_sampling_rate")))}),
    Var("sensor_empty_pipe_electrode",
        {Label("EPD electrode|049MSUE-Elektrode"),
         Help("Tells whether the sensor has an electrode for empty-pipe detection."
              "|049Gibt an, ob der Messaufnehmer eine Elektrode fuer die Messstoffueberwachung "
              "hat."),
         Classes({0}),
         HandlingIf(kServiceCode, Access::ReadWrite, Access::Read),
         PostEdit({"give_update_notice"}),
         Type(Enum(1, kSensorEmptyPipeElectrodeEntries))}),
    Var("sensor_ecc_polarity",
        {Validity(kEccOption),
         Label("Polarity ECC|049Polaritaet ECC"),
         Help("Polarity of the electrode cleaning current."
              "|049Polaritaet des Stroms der Elektrodenreinigung."),
         Classes({0}),
         HandlingIf(kServiceCode, Access::ReadWrite, Access::Read),
         Type(Enum(1, kSensorEccPolarityEntries))}),
    Var("amp_sw_rev",
        {Label(""),
         Classes({8}),
         Handling(Access::Read),
         Type(Signed(2).Min(Int(20000)).Max(Int(32767)))}),
    Var("system_options",
        {Label(""),
         Classes({8}),
         Handling(Access::Read),
         Type(Enum(5, kSystemOptionsEntries))}),
};

}  // namespace tvx::variables
