// The flow measurement variables: primary value with range, damping and sensor
// limits, flow and length units, dual range, totalizer and measuring mode.
//
// Each record lists its attribute steps in the order the builder issues them.
// Labels and helps are multilingual texts: English, then "|fr|", "|de|", "|kt|"
// parts, or "|049" followed by German.
#pragma once

#include "variables/conditions.h"
#include "variables/record.h"

namespace tvx::variables {

// Flow units offered by flow_units and flow_unit_selected, in the device's order.
// 241, 242 and 243 are the device's own codes with their own texts; the others
// take their text from the engineering unit table at build time.
inline constexpr Entry kFlowUnitEntries[] = {
    Copied(24, "units_code"),
    Copied(17, "units_code"),
    Copied(138, "units_code"),
    {241, "hl/min"},
    {242, "hl/h"},
    Copied(28, "units_code"),
    Copied(131, "units_code"),
    Copied(19, "units_code"),
    Copied(16, "units_code"),
    Copied(136, "units_code"),
    Copied(235, "units_code"),
    Copied(23, "units_code"),
    Copied(133, "units_code"),
    Copied(134, "units_code"),
    Copied(135, "units_code"),
    Copied(26, "units_code"),
    {243, "cc/min"},
};

// Line size units: 49 millimetres, 47 inches.
inline constexpr auto kLengthUnitEntries = CopiedAll("units_code", {49, 47});

// Gallons per barrel for the barrel units.
inline constexpr Entry kUsConversionEntries[] = {
    {0, "US: 31.0"}, {1, "US: 31.5"}, {2, "US: 42.0"},
    {3, "US: 55.0"}, {4, "IMP: 36.0"}, {5, "IMP: 42.0"},
};

// Entries of flow_range_status. That row is read-only and valid under kSecondRange, the same rule
// as flow_range2_value, so both rows become valid or invalid together as flow_range_switch moves
// between 0 and any other value. The row's Enum uses HighestValue 1, the largest value listed
// here. Neither entry sets copy_from or help, so the builder takes the description as written
// (English before "|049", German after) and leaves the help empty. Entries at which the active
// range would need a condition could use EntryIf; these are always added.
inline constexpr Entry kFlowRangeStatusEntries[] = {
    {0, "Rng 1|049Endw 1"},
    {1, "Rng 2|049Endw 2"},
};

// Entries of flow_mode: value 0 measures flow in one direction only, value 1 in both. The
// flow_mode row declares Enum(1, kFlowModeEntries) with the default size of 1 byte, so its
// HighestValue of 1 matches the largest value here. Adding a third mode means adding an entry here
// and raising that HighestValue in the row; the entry order here is the order in which the builder
// lists them.
inline constexpr Entry kFlowModeEntries[] = {
    {0, "unidirect|049unidirekt"},
    {1, "bidirect|049bidirekt"},
};

// Entries of flow_direction, choosing which direction the device counts as positive. Unlike most
// kFlowUnitEntries, these are written out rather than built with Copied, so their descriptions
// stay the texts given here and do not depend on any table variable when the builder runs. The
// flow_direction row uses HighestValue 1, the larger of the two values.
inline constexpr Entry kFlowDirectionEntries[] = {
    {0, "forward|049vorwaerts"},
    {1, "reverse|049rueckwaerts"},
};

// Entries of flow_noise_suppression, whose row uses Enum(3, ...), 3 being the largest value here.
// Value 0 reuses the shared kOff text, so it carries the English, French, German and kt parts that
// every Off switch built on kOffOnEntries shows. Values 1 to 3 carry only English and the "|049"
// German form. Editing kOff therefore changes this entry too.
inline constexpr Entry kNoiseSuppressionEntries[] = {
    {0, kOff},
    {1, "Low|049Schwach"},
    {2, "Medium|049Mittel"},
    {3, "High|049Stark"},
};

// The flow rows, packed while the component is compiled: PackTypes, PackSteps and PackRecords walk
// these rows and their steps in exactly this order. Each record is a row's name plus its run of
// packed steps, so reordering steps changes the order in which the builder issues attributes.
// flow_sensor_serial_number, for instance, sets its handling after its type. Var throws on a row
// longer than 12 steps, which fails compilation here because the array is constexpr;
// us_conversion_code and flow_range_status each hold six. Every row has exactly one Type step,
// adding one type block per row to CountTypes.
inline constexpr VariableRow kFlowRecords[] = {
    Var("flow_value",
        {Label("PV|fr|VP|de|PV|kt|.b.PV.e."),
         Help("Primary variable: the measured volume flow."
              "|fr|Variable primaire : le débit volumique mesuré."
              "|de|Primärvariable: der gemessene Volumendurchfluss."
              "|kt|.b.PV.e.: sokutei sareta taiseki ryuuryou."),
         Classes({9, 2}),
         Handling(Access::Read),
         Type(Float().Display(".5g"))}),
    Var("flow_percent_range",
        {Label("PV % rnge|fr|VP % éch.|de|PV % Bereich|kt|.b.PV %.e. hannni"),
         Help("Primary variable as a percentage of the measuring range."
              "|fr|Variable primaire en pourcentage de l'étendue de mesure."
              "|de|Primärvariable in Prozent des Messbereichs."
              "|kt|sokutei hannni ni taisuru .b.PV.e. no wariai (.b.%.e.)."),
         Unit("%|kt|%"),
         Classes({9, 2}),
         Type(Float().Display(".2f").Edit(".2f"))}),
    Var("flow_minimum_span",
        {Label("PV Min span|fr|VP Étendue min|de|PV Min. Spanne|kt|.b.PV.e. saisyou supann"),
         Help("Smallest permitted difference between the upper and the lower range value."
              "|fr|Plus petite différence admise entre les valeurs haute et basse d'échelle."
              "|de|Kleinste zulässige Differenz zwischen Messende und Messanfang."
              "|kt|zyougennti to kagennti no saisyou sa."),
         Classes({2}),
         Type(Float().Display(".2f"))}),
    Var("flow_units",
        {Label("Flow Unit|049Einh Durchfl"),
         Help("Engineering unit of the flow values.|049Einheit der Durchflusswerte."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(243, kFlowUnitEntries))}),
    Var("low_flow_cutoff",
        {Label("Lo flo cutoff|fr|Coup. bas débit|de|Schleichmenge|kt|teiryuuryou kaltuto"),
         Help("Flow below this value is treated as zero flow."
              "|049Durchfluss unterhalb dieses Wertes wird als Null behandelt."),
         Classes({4}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("flow_lower_range_value",
        {Label("PV LRV|fr|VP Début éch.|de|PV Messanfang|kt|.b.PV.e. kagennti"),
         Help("Flow value at 0 % of the measuring range."
              "|fr|Débit correspondant à 0 % de l'étendue de mesure."
              "|de|Durchfluss bei 0 % des Messbereichs."
              "|kt|sokutei hannni no .b.0 %.e. ni taiou suru ryuuryou."),
         Classes({2}),
         Type(Float().Display(".2f").Edit("6.2f"))}),
    Var("flow_upper_range_value",
        {Label("PV URV|fr|VP Fin éch.|de|PV Messende|kt|.b.PV.e. zyougennti"),
         Help("Flow value at 100 % of the measuring range."
              "|fr|Débit correspondant à 100 % de l'étendue de mesure."
              "|de|Durchfluss bei 100 % des Messbereichs."
              "|kt|sokutei hannni no .b.100 %.e. ni taiou suru ryuuryou."),
         Classes({2}),
         Type(Float().Display(".2f").Edit("6.2f"))}),
    Var("flow_damping_value",
        {Label("PV Damp|fr|VP Amort.|de|PV Dämpfung|kt|.b.PV.e. dannpinngu"),
         Help("Time constant of the damping applied to the primary variable, in seconds."
              "|fr|Constante de temps de l'amortissement de la variable primaire, en secondes."
              "|de|Zeitkonstante der Dämpfung der Primärvariablen in Sekunden."
              "|kt|.b.PV.e. no dannpinngu zikann teisuu (byou)."),
         Unit("s|kt|.b.s.e."),
         Classes({2}),
         Type(Float().Display(".2f").Edit("5.2f").Min(Dbl(0.01)).Max(Int(100)))}),
    // Writable only while code_entry holds the service code; the handling
    // follows the type block.
    Var("flow_sensor_serial_number",
        {Label("PV Snsr s/n|fr|VP N° série capt.|de|PV Sensor-Nr.|kt|.b.PV.e. sennsa siriaru"),
         Help("Serial number of the flow sensor."
              "|fr|Numéro de série du capteur de débit."
              "|de|Seriennummer des Durchflusssensors."),
         Classes({8}),
         Type(Unsigned(3).Display("6u").Edit("6u")),
         HandlingIf(kServiceCode, Access::ReadWrite, Access::Read)}),
    Var("flow_upper_sensor_limit",
        {Label("PV USL|fr|VP Lim. sup. capt.|de|PV Obergrenze|kt|.b.PV.e. sennsa zyougenn"),
         Help("Highest flow value the sensor can measure."
              "|fr|Débit le plus élevé que le capteur peut mesurer."
              "|de|Größter Durchfluss, den der Sensor messen kann."
              "|kt|sennsa de sokutei dekiru saidai ryuuryou."),
         Classes({0}),
         Type(Float().Display(".2f").Edit("6.2f"))}),
    Var("flow_lower_sensor_limit",
        {Label("PV LSL|fr|VP Lim. inf. capt.|de|PV Untergrenze|kt|.b.PV.e. sennsa kagenn"),
         Help("Lowest flow value the sensor can measure."
              "|fr|Débit le plus bas que le capteur peut mesurer."
              "|de|Kleinster Durchfluss, den der Sensor messen kann."
              "|kt|sennsa de sokutei dekiru saisyou ryuuryou."),
         Classes({0}),
         Type(Float().Display(".2f").Edit("6.2f"))}),
    // The label shows whether the totalizer has overflowed.
    Var("flow_totalisator",
        {LabelIf(kTotalizerInRange, "Tot", "Tot >"),
         Help("Tot - Totalized Flow (Totalizer), '>' means overflow of totalizer has occurred."
              "|049Summe - aufsummierter Durchfluss (Zaehler), '>' bedeutet, dass der Zaehler "
              "uebergelaufen ist."),
         Classes({9, 2}),
         Handling(Access::Read),
         Type(Float().Display(".7g"))}),
    Var("flow_unit_selected",
        {Label("Flow Unit|049Einh Durchfl"),
         Classes({3}),
         Handling(Access::Read),
         Type(Enum(243, kFlowUnitEntries))}),
    Var("length_units",
        {Label("Size Unit|049Einh Nennw"),
         Help("Unit of the nominal line size, millimetres or inches."
              "|049Einheit der Nennweite, Millimeter oder Zoll."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(49, kLengthUnitEntries))}),
    Var("length_unit_selected",
        {Label("Size Unit|049Einh Nennw"),
         Classes({3}),
         Handling(Access::Read),
         Type(Enum(49, kLengthUnitEntries))}),
    Var("us_conversion_code",
        {Validity(kUsUnits),
         Label("gal/bbl|049Gal/Barrel"),
         Help("Gallons per barrel used for the barrel units, in US or imperial gallons."
              "|049Gallonen pro Barrel fuer die Barrel-Einheiten, in US- oder imperialen "
              "Gallonen."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(5, kUsConversionEntries))}),
    Var("flow_range1_value",
        {Label("Range 1|049Endwert 1"),
         Help("Upper range value of the first measuring range."
              "|049Endwert des ersten Messbereichs."),
         Classes({2}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("flow_range2_value",
        {Validity(kSecondRange),
         Label("Range 2|049Endwert 2"),
         Help("Upper range value of the second measuring range."
              "|049Endwert des zweiten Messbereichs."),
         Classes({2}),
         Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))}),
    Var("flow_range_switch",
        {Label("Dual Range|049Umschlt"),
         Help("Switches the dual range function on or off."
              "|049Schaltet die Messbereichsumschaltung ein oder aus."),
         Classes({2}),
         PostEdit({"give_update_notice"}),
         Type(Enum(1, kOffOnEntries))}),
    Var("flow_range_status",
        {Validity(kSecondRange),
         Label("Active Range|049Akt Endwert"),
         Help("Measuring range that is currently active."
              "|049Zurzeit aktiver Messbereich."),
         Classes({9, 2}),
         Handling(Access::Read),
         Type(Enum(1, kFlowRangeStatusEntries))}),
    Var("totalizer_overflow",
        {Label("Tot ovfl|049Summe Ueberl"),
         Help("Overflow counter of the totalizer; a value other than 0 means the totalizer has "
              "overflowed.|049Ueberlaufzaehler der Summe; ein Wert ungleich 0 bedeutet, dass der "
              "Zaehler uebergelaufen ist."),
         Classes({2, 9}),
         Handling(Access::Read),
         Type(Signed(2).Display("5d"))}),
    Var("flow_totalizer_reset",
        {Label(""),
         Classes({0}),
         Handling(Access::Write),
         Type(Signed(2))}),
    Var("flow_noise_suppression",
        {Label("Noise sup|049Stoeraustastung"),
         Help("Strength of the suppression of disturbances in the flow signal."
              "|049Staerke der Stoeraustastung im Durchflusssignal."),
         Classes({2}),
         Type(Enum(3, kNoiseSuppressionEntries))}),
    Var("flow_mode",
        {Label("Meas Mode|049Mess-Modus"),
         Help("Measures the flow in one direction only or in both directions."
              "|049Misst den Durchfluss nur in einer Richtung oder in beiden Richtungen."),
         Classes({2}),
         Type(Enum(1, kFlowModeEntries))}),
    Var("flow_direction",
        {Label("Flow dir|049Durchfl Richt"),
         Help("Flow direction that the device counts as positive."
              "|049Durchflussrichtung, die das Geraet als positiv zaehlt."),
         Classes({2}),
         Type(Enum(1, kFlowDirectionEntries))}),
    Var("positive_zero_return",
        {Label("PZR|049Messw unterdr"),
         Help("When on, the measured value is suppressed and the outputs show zero flow."
              "|049Bei Ein wird der Messwert unterdrueckt und die Ausgaenge zeigen Durchfluss "
              "Null."),
         Classes({2}),
         Type(Enum(1, kOffOnEntries))}),
};

}  // namespace tvx::variables
