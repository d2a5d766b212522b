// The reference arrays transmitter_variables and dynamic_variables and the
// collections flow_rate_0, pulse_output_0 and DTMData as data.
//
// Multilingual texts: English first, then "|fr|", "|de|" and "|kt|" parts
// (Japanese in Latin transcription, Latin-lettered words between ".b." and
// ".e."); the help of flow_rate_0 ends with the German marker "|049" and an
// empty text.
#pragma once

#include "commands/array_record.h"
#include "eval/site.h"

namespace tvx::commands {

// Where dynamic_variables names its elements; reported when the element of
// transmitter_variables it stands for is missing.
inline constexpr eval::Site kDynamicPvSite = eval::At(eval::kQ33_2, 1962, 32);
// The PV and SV sites differ only in their second argument. The array builder dereferences the
// site of any element with resolve_from, so both dynamic_variables entries must keep pointing at
// these constants, and they must outlive every build.
inline constexpr eval::Site kDynamicSvSite = eval::At(eval::kQ33_2, 1963, 32);

// --- transmitter_variables: the two field-device variables as collections ---

inline constexpr ElementSpec kTransmitterVariablesElements[] = {
    {0,
     "flow_rate_0",
     host::ItemKind::Collection,
     "Flo rate|fr|Débit|de|Durchflußrate|kt|ryuuryou re-to",
     "Flow Sensor - Hardware that measures flow rate.",
     {},
     0,
     nullptr},
    {1,
     "pulse_output_0",
     host::ItemKind::Collection,
     "FO1 Puls out freq|fr|Fréquence sortie|de|Impuls Freq.ausg|kt|.b.FO1 .e.parususyuturyoku "
     "syuuhasuu",
     "Pulse output - scaled frequency output from 0-10000 Hz, linear with input.",
     {},
     0,
     nullptr},
};

// --- dynamic_variables: PV and SV, resolved through transmitter_variables ---

inline constexpr ElementSpec kDynamicVariablesElements[] = {
    {1,
     {},
     host::ItemKind::Variable,
     "PV|fr|VP|de|PV|kt|.b.PV.e.",
     "Primary Variable- Digital representation that tracks the Analog Output(if it exists) Number "
     "1, "
     "under normal operating modes."
     "|fr|Variable primaire- Représentation numérique qui suit la sortie analogique numéro 1 "
     "(si elle existe) en mode de fonctionnement normal."
     "|de|Primärvariable- Digitaler Wert, der im normalen Betrieb dem Analogausgang Nummer 1 "
     "(falls vorhanden) folgt."
     "|kt|puraimari bariaburu - tuuzyou dousa mo-dodeha anarogusyuturyoku .b.1.e. "
     "(sonnzaisuru baai)ni tuizyuusuru dezitaruhyouzi desu.",
     "transmitter_variables",
     0,
     &kDynamicPvSite},
    {2,
     {},
     host::ItemKind::Variable,
     "SV|fr|SV|de|SV|kt|.b.SV.e.",
     "Secondary Variable- Digital representation that tracks the Analog Output(if it exists) "
     "Number 2, "
     "under normal operating modes."
     "|fr|Variable secondaire- Représentation numérique qui suit la sortie analogique numéro 2 "
     "(si elle existe) en mode de fonctionnement normal."
     "|de|Sekundärvariable- Digitaler Wert, der im normalen Betrieb dem Analogausgang Nummer 2 "
     "(falls vorhanden) folgt."
     "|kt|sekanndari bariaburu - tuuzyou dousa mo-dodeha anarogusyuturyoku .b.2.e. "
     "(sonnzaisuru baai)ni tuizyuusuru dezitaruhyouzi desu.",
     "transmitter_variables",
     1,
     &kDynamicSvSite},
};

// --- flow_rate_0: the flow measurement as a field-device variable -----------

// Shared by ALARM_CODE and ALARM_CODE_Q33.
inline constexpr std::string_view kAlarmCodeDescription =
    "AO Alrm typ|fr|Type al SA|de|An.ausg.Alarmtyp|kt|.b.AO .e.ara-mutaipu";
// Adjacent string literals join into one view with nothing inserted, so each piece must end or
// begin with its own blank, or words run together. Both alarm members point at this same text, so
// an edit changes both at once. The language parts follow the English, |fr|, |de|, |kt| layout
// used throughout.
inline constexpr std::string_view kAlarmCodeHelp =
    "Analog Output Alarm Type- Defines how the Analog Output will respond when the Field Device "
    "detects that the Analog Output may not be tracking the associated Field Device Variable. "
    "NOTE- The Digital Value representation may not be determinate."
    "|fr|Type d'alarme de la sortie analogique- Définit le comportement de la sortie analogique "
    "lorsque l'instrument détecte que la sortie analogique risque de ne plus suivre la variable "
    "d'instrument associée. REMARQUE- La valeur numérique peut alors être indéterminée."
    "|de|Alarmtyp Analogausgang- Legt fest, wie der Analogausgang reagiert, wenn das Feldgerät "
    "erkennt, daß der Analogausgang der zugehörigen Feldgeräte Variable möglicherweise nicht mehr "
    "folgt. HINWEIS- Der digitale Meßwert ist dann unter Umständen unbestimmt."
    "|kt|anarogusyuturyoku ara-mutaipu - anarogusyuturyokuga kannrennsuru fwi-rudodebaisu "
    "bariaburuni tuizyuusiteinai kanouseiwo fwi-rudodebaisuga kennsyutusitatokino "
    "anarogusyuturyokuno dousawo sadamemasu. tyuui - dezitarutiha futeini naru kanouseiga arimasu.";

// Fields are positional (name, variable, description, help), all string views, so swapping two
// compiles and goes unnoticed. The builder adds the sixteen members in this order. DIGITAL_VALUE's
// empty description is still set, as an empty string. flow_units is named three times, giving
// three separate references to one variable.
inline constexpr MemberSpec kFlowRate0Members[] = {
    {"DIGITAL_UNITS", "flow_units", "Unit|fr|Unité phys|de|Phys.Einheit|kt|tanni",
     "Field Device Variable Unit- Engineering unit to be displayed with the Digital Value "
     "representation, Minimum Span, Upper Range Value, Lower Range Value, Lower Sensor Limit, and "
     "Upper Sensor Limit."
     "|fr|Unité de la variable d'instrument- Unité physique affichée avec la valeur numérique, "
     "l'étendue de mesure minimale, la valeur haute d'échelle, la valeur basse d'échelle, la "
     "limite "
     "inférieure du capteur et la limite supérieure du capteur."
     "|de|Einheit der Feldgeräte Variable- Physikalische Einheit, in der der digitale Meßwert, die "
     "minimale Meßspanne, Meßende, Meßanfang sowie die untere und obere Meßbereichsgrenze des "
     "Sensors angezeigt werden."
     "|kt|fwi-rudodebaisu bariaburu tanni - dezitaruti, saisyou supann, rennzi zyougenn, rennzi "
     "kagenn, sennsa- kagenn oyobi sennsa- zyougenntotomoni hyouzisareru kougaku tanni desu."},
    {"DIGITAL_VALUE", "flow_value", "",
     "Field Device Variable Value- Digital value that changes magnitude with respect to time with "
     "no "
     "user intervention."
     "|fr|Valeur de la variable d'instrument- Valeur numérique dont l'amplitude varie dans le "
     "temps "
     "sans intervention de l'utilisateur."
     "|de|Wert der Feldgeräte Variable- Digitaler Wert, dessen Größe sich ohne Zutun des Bedieners "
     "zeitlich ändert."
     "|kt|fwi-rudodebaisu bariaburu ti - yu-za-no kannsyounasini zikanntotomoni ookisaga "
     "hennkasuru dezitaruti desu."},
    {"ANALOG_VALUE", "flow_analog_value", "AO|fr|AO|de|Analogausgang|kt|.b.AO.e.",
     "Analog Output- Measurable physical output which changes with respect to time, without user "
     "intervention."
     "|fr|Sortie analogique- Grandeur de sortie physique mesurable qui varie dans le temps sans "
     "intervention de l'utilisateur."
     "|de|Analogausgang- Meßbares physikalisches Ausgangssignal, das sich ohne Zutun des Bedieners "
     "zeitlich ändert."
     "|kt|anarogusyuturyoku - yu-za-no kannsyounasini zikanntotomoni hennkasuru sokuteikanouna "
     "buturiteki syuturyoku desu."},
    {"PERCENT_RANGE", "flow_percent_range", "% rnge|fr|% éch|de|% Meßspanne|kt|% rennzi",
     "Percent of Range- Variable that tracks the Digital Value representation with respect to the "
     "range defined by the Lower Range Value and Upper Range Value, for normal operating modes. "
     "The "
     "units of this variable are always in percent."
     "|fr|Pourcentage d'échelle- Variable qui suit la valeur numérique par rapport à l'échelle "
     "définie par la valeur basse et la valeur haute d'échelle, en mode de fonctionnement normal. "
     "Cette variable est toujours exprimée en pour cent."
     "|de|Prozent vom Meßbereich- Variable, die im normalen Betrieb dem digitalen Meßwert bezogen "
     "auf den durch Meßanfang und Meßende festgelegten Meßbereich folgt. Die Angabe erfolgt immer "
     "in Prozent."
     "|kt|rennzi pa-sennto - tuuzyou dousa mo-dodeha, rennzi kagenn to rennzi zyougennde "
     "sadamerareta rennzini taisuru dezitarutino wariaiwo simesu hennsuu desu. tannihatuneni "
     "pa-senntode arawasimasu."},
    {"SENSOR_UNITS", "flow_units", "Snsr unit|fr|Unité capt|de|Sensoreinheit|kt|sennsa-rimiltuto",
     "Sensor Limit Units and Minimum Span Units- Engineering unit to be displayed with the Upper "
     "Sensor Limit, Lower Sensor Limit, and Minimum Span."
     "|fr|Unité des limites capteur et de l'étendue minimale- Unité physique affichée avec la "
     "limite supérieure du capteur, la limite inférieure du capteur et l'étendue de mesure "
     "minimale."
     "|de|Einheit der Sensorgrenzen und der minimalen Meßspanne- Physikalische Einheit, in der die "
     "obere und untere Meßbereichsgrenze des Sensors sowie die minimale Meßspanne angezeigt werden."
     "|kt|sennsa- rimiltuto tanni oyobi saisyou supann tanni - sennsa- zyougenn, sennsa- kagenn "
     "oyobi saisyou supanntotomoni hyouzisareru kougaku tanni desu."},
    {"UPPER_SENSOR_LIMIT", "flow_upper_sensor_limit", "USL|fr|MaxG|de|Ob.Meßb.grenze|kt|.b.USL.e.",
     "Upper Sensor Limit Value- Defines the maximum usable value for the Upper Range Value."
     "|fr|Limite supérieure du capteur- Définit la valeur maximale utilisable pour la valeur haute "
     "d'échelle."
     "|de|Obere Meßbereichsgrenze des Sensors- Legt den größten zulässigen Wert für das Meßende "
     "fest."
     "|kt|sennsa- zyougennti - rennzi zyougennni siyoudekiru saidaitiwo sadamemasu."},
    {"LOWER_SENSOR_LIMIT", "flow_lower_sensor_limit", "LSL|fr|MinG|de|Unt.Meßb.grenze|kt|.b.LSL.e.",
     "Lower Sensor Limit Value- Defines the minimum usable value for the Lower Range Value."
     "|fr|Limite inférieure du capteur- Définit la valeur minimale utilisable pour la valeur basse "
     "d'échelle."
     "|de|Untere Meßbereichsgrenze des Sensors- Legt den kleinsten zulässigen Wert für den "
     "Meßanfang fest."
     "|kt|sennsa- kagennti - rennzi kagennni siyoudekiru saisyoutiwo sadamemasu."},
    {"MINIMUM_SPAN", "flow_minimum_span", "Min span|fr|EMR mini|de|Min.Meßspanne|kt|saisyou supann",
     "Minimum Span Value- Defines the smallest allowable difference between the Upper Range Value "
     "and the Lower Range Value."
     "|fr|Étendue de mesure minimale- Définit le plus petit écart admissible entre la valeur haute "
     "et la valeur basse d'échelle."
     "|de|Minimale Meßspanne- Legt die kleinste zulässige Differenz zwischen Meßende und "
     "Meßanfang fest."
     "|kt|saisyou supannti - rennzi zyougenn to rennzi kagennno sa tosite yurusareru saisyoutiwo "
     "sadamemasu."},
    // French and German only.
    {"SENSOR_SERIAL_NUMBER", "flow_sensor_serial_number",
     "Snsr s/n|fr|N° série capt|de|Sensor Seriennr.|kt|sennsa- .b.S/N.e.",
     "Sensor Serial Number- Uniquely identifies the sensor from which the Digital Value "
     "representation or Field Device variable is primarily derived."
     "|fr|Numéro de série du capteur- Identifie de manière unique le capteur dont sont "
     "principalement issues la valeur numérique ou la variable d'instrument."
     "|de|Sensor Seriennummer- Kennzeichnet eindeutig den Sensor, von dem der digitale Meßwert "
     "bzw. die Feldgeräte Variable in erster Linie abgeleitet wird."},
    {"ALARM_CODE", "flow_alarm_select", kAlarmCodeDescription, kAlarmCodeHelp},
    {"ALARM_CODE_Q33", "flow_alarm_type", kAlarmCodeDescription, kAlarmCodeHelp},
    {"TRANSFER_FUNCTION", "transfer_function",
     "Xfer fnctn|fr|Fonct tr|de|Uebertr.funkt.|kt|dennsou taipu",
     "Transfer Function- Defines the transformation function that will be applied from the Field "
     "Device Variable to the Analog Output, and Percent Range. The Transfer Function does not "
     "affect the Digital Value representation."
     "|fr|Fonction de transfert- Définit la fonction de transformation appliquée de la variable "
     "d'instrument à la sortie analogique et au pourcentage d'échelle. La fonction de transfert "
     "n'a aucun effet sur la valeur numérique."
     "|de|Übertragungsfunktion- Legt die Funktion fest, mit der die Feldgeräte Variable auf den "
     "Analogausgang und auf Prozent vom Meßbereich abgebildet wird. Die Übertragungsfunktion "
     "wirkt nicht auf den digitalen Meßwert."
     "|kt|denntatu kannsuu - fwi-rudodebaisu bariaburukara anarogusyuturyoku oyobi rennzi "
     "pa-sennto he tekiyousareru hennkann kannsuuwo sadamemasu. denntatu kannsuuha "
     "dezitarutiniha eikyousimasenn."},
    {"RANGE_UNITS", "flow_units", "Rnge unit|fr|Unité échelle|de|Einheit|kt|rennzi tanni",
     "Range Unit- Engineering unit to be displayed with the Upper Range Value and Lower Range "
     "Value."
     "|fr|Unité d'échelle- Unité physique affichée avec la valeur haute et la valeur basse "
     "d'échelle."
     "|de|Meßbereichseinheit- Physikalische Einheit, in der Meßende und Meßanfang angezeigt "
     "werden."
     "|kt|rennzi tanni - rennzi zyougenn oyobi rennzi kagenntotomoni hyouzisareru kougaku tanni "
     "desu."},
    // The English text comes in two pieces; the blank that joins them opens
    // the second piece.
    {"UPPER_RANGE_VALUE", "flow_upper_range_value", "URV|fr|VHE|de|Meßende|kt|.b.URV.e.",
     "Upper Range Value- Defines the operational endpoint from which the Analog Value, and the "
     "100% "
     "point of the Percent Range are derived. In addition, the Upper Range Value defines an "
     "operational endpoint which the alarms associated with the Analog Value,"
     " and the alarms associated with the Digital Value representation are derived."
     "|fr|Valeur haute d'échelle- Définit le point extrême de fonctionnement dont sont déduits la "
     "valeur analogique et le point 100 % du pourcentage d'échelle. La valeur haute d'échelle "
     "définit en outre un point extrême de fonctionnement dont sont déduites les alarmes associées "
     "à la valeur analogique et les alarmes associées à la valeur numérique."
     "|de|Meßende- Legt den oberen Grenzpunkt des Betriebsbereichs fest, aus dem der Analogwert "
     "und der 100%-Punkt von Prozent vom Meßbereich abgeleitet werden. Außerdem legt das Meßende "
     "einen Grenzpunkt fest, aus dem die Alarme des Analogwerts und die Alarme des digitalen "
     "Meßwerts abgeleitet werden."
     "|kt|rennzi zyougenn - anarogutito rennzi pa-senntono .b.100%.e. tennwo motomeru dousa "
     "tanntennwo sadamemasu. mata, rennzi zyougennha anarogutini kannrennsuru ara-mu oyobi "
     "dezitarutini kannrennsuru ara-muno motonaru dousa tanntennwo sadamemasu."},
    // The English text comes in two pieces; the blank that joins them opens
    // the second piece.
    {"LOWER_RANGE_VALUE", "flow_lower_range_value", "LRV|fr|VBE|de|Meßanfang|kt|.b.LRV.e.",
     "Lower Range Value- Defines the operational endpoint from which the Analog Value, and the 0% "
     "point of the Percent Range are derived. In addition, the Lower Range Value defines an "
     "operational endpoint which the alarms associated with the Analog Value, and"
     " the alarms associated with the Digital Value representation are derived."
     "|fr|Valeur basse d'échelle- Définit le point extrême de fonctionnement dont sont déduits la "
     "valeur analogique et le point 0 % du pourcentage d'échelle. La valeur basse d'échelle "
     "définit en outre un point extrême de fonctionnement dont sont déduites les alarmes associées "
     "à la valeur analogique et les alarmes associées à la valeur numérique."
     "|de|Meßanfang- Legt den unteren Grenzpunkt des Betriebsbereichs fest, aus dem der Analogwert "
     "und der 0%-Punkt von Prozent vom Meßbereich abgeleitet werden. Außerdem legt der Meßanfang "
     "einen Grenzpunkt fest, aus dem die Alarme des Analogwerts und die Alarme des digitalen "
     "Meßwerts abgeleitet werden."
     "|kt|rennzi kagenn - anarogutito rennzi pa-senntono .b.0%.e. tennwo motomeru dousa "
     "tanntennwo sadamemasu. mata, rennzi kagennha anarogutini kannrennsuru ara-mu oyobi "
     "dezitarutini kannrennsuru ara-muno motonaru dousa tanntennwo sadamemasu."},
    {"DAMPING_VALUE", "flow_damping_value", "Damp|fr|Amort|de|Dämpfung|kt|dannpinngu",
     "Damping Value- Damping time constant applied to both the Digital Value representation and "
     "Analog Value of the respective Analog Output. The units of this variable are always in "
     "seconds."
     "|fr|Amortissement- Constante de temps d'amortissement appliquée à la représentation "
     "numérique et à la valeur analogique de la sortie analogique correspondante. Cette variable "
     "est toujours exprimée en secondes."
     "|de|Dämpfungswert- Dämpfungszeit, die auf den digitalen Ausgangswert als auch auf den "
     "entsprechenden analogen Ausgang wirkt. Die Angabe erfolgt immer in Sekunden."
     "|kt|dannpinngu - dannpinngu taimuha dezitaruhyouzito anarogusyuturyokunikannkeisuru "
     "anarogubaryu-no ryouhouni sayousimasu. tannihatuneni byoude arawasimasu."},
};

// --- pulse_output_0: the pulse output as a field-device variable ------------

inline constexpr MemberSpec kPulseOutput0Members[] = {
    {"DIGITAL_UNITS", "pulse_output_units",
     "FO1 Puls out unit|fr|Unité sortie fq 1|de|FO1 Einh.Freq.aus|kt|.b.FO1 .e.parususyuturyoku "
     "tanni",
     "Pulse output units - Engineering units displayed with the frequency and totalizer output "
     "values"},
    {"DIGITAL_VALUE", "flow_totalisator", "",
     "Pulse output value - scaled frequency output from 0-10000 Hz, linear with input"},
};

// --- DTMData: tag and polling address for the connection menu ---------------

inline constexpr MemberSpec kDtmDataMembers[] = {
    {"TAG", "tag", "", ""},
    {"ADDRESSNr", "polling_address", "", ""},
};

// --- records ------------------------------------------------------------------

inline constexpr ArrayRecord kSmallArrays[] = {
    {"transmitter_variables",
     "Field Device Variable- Digital measurement that changes with respect to time without user "
     "intervention."
     "|fr|Variable d'instrument- Mesure numérique qui varie dans le temps sans intervention de "
     "l'utilisateur."
     "|de|Feldgeräte Variable- digitaler Meßwert der ohne Zutun des Bedieners zeitweise seinen "
     "Wert ändern kann."
     "|kt|fwi-rudodebaisu bariaburu - dezitarutiha zikannni ookikukannkeisi yu-za-no "
     "kannsyouniha eikyousaremasenn.",
     kTransmitterVariablesElements},
    {"dynamic_variables",
     "Dynamic Variable- Digital measurement that changes with respect to time without user "
     "intervention."
     "|fr|Variable dynamique- Mesure numérique qui varie dans le temps sans intervention de "
     "l'utilisateur."
     "|de|Dynamische Variable- digitaler Meßwert der ohne Zutun des Bedieners zeitweise seinen "
     "Wert ändern kann."
     "|kt|dainamiltuku bariaburu - dezitarutiha zikannni ookikukannkeisi yu-za-no "
     "kannsyouniha eikyousaremasenn.",
     kDynamicVariablesElements},
};

// These records go to IndexRecords together with component::kCollectionNames, forming the table
// BuildCollection reads. DTMData passes nullopt for label and help, so the builder sets neither.
// An empty string instead would set an empty text. The label of flow_rate_0 matches the
// description of transmitter_variables element 0.
inline constexpr CollectionRecord kCollectionRecords[] = {
    {"flow_rate_0", "Flo rate|fr|Débit|de|Durchflußrate|kt|ryuuryou re-to",
     "Flow Sensor - Hardware that measures flow rate.|049", kFlowRate0Members},
    {"pulse_output_0",
     "FO1 Puls out|fr|Imp sortie fréq 1|de|Impulsausgang|kt|.b.FO1 .e.parususyuturyoku",
     "Pulse Output - Scaled frequency output from 0-10000 Hz, linear with input.",
     kPulseOutput0Members},
    {"DTMData", std::nullopt, std::nullopt, kDtmDataMembers},
};

}  // namespace tvx::commands
