// The universal device variables: identity, revisions, preambles, polling
// address, tag, message, descriptor, date, write protection, burst mode and
// the status bytes of every reply, with the four transmitter-specific status
// bytes of the flowmeter.
//
// Steps follow the description's order: help, label, handling, classes, type;
// the burst and response-preamble variables set their classes before their
// handling. None of these variables has a conditional attribute.
#pragma once

#include <array>

#include "variables/conditions.h"
#include "variables/record.h"

namespace tvx::variables {

// --- enumeration entries ----------------------------------------------------

inline constexpr Entry kResponseCodeEntries[] = {
    {0, "Success|fr|Succès|de|Erfolg|kt|seikou"},
};

// Holds the one manufacturer code that manufacturer_id can show. The value 17 here is also the
// first argument of that variable's Enum(17, ...), which in every enumeration in this file equals
// the largest value its entries list. Any code added above 17 would need that argument raised with
// it. The text follows the same pattern as the other entries: a default string, then segments that
// each start with a "|kt|"-style marker. Here only the kt segment is present, so the fr and de
// segments are simply absent rather than empty.
inline constexpr Entry kManufacturerIdEntries[] = {
    {17, "Tarvenholt|kt|.b.Tarvenholt.e."},
};

// Holds the one device type code that device_type can show, with Enum(50, ...) naming 50 as the
// highest value because it is the only entry. Unlike the other entries in this file, the text has
// no language segments at all. It is a single plain string. Adding a model code larger than 50
// means raising the first Enum argument in the device_type record as well, so the two stay in
// step.
inline constexpr Entry kDeviceTypeEntries[] = {
    {50, "VANTREL-33"},
};

// Builds the entries for physical_signaling_code from the named table "physical_signaling_codes".
// It copies only the listed values 0, 1 and 2, in that ascending order. Because the whole
// expression is constexpr, the copy is done while compiling, so a bad table name or value has to
// fail there rather than at run time. The record declares Enum(2, ...), and 2 is the last and
// largest value copied here. Widening this list past 2 needs that argument changed too.
inline constexpr auto kPhysicalSignalingCodeEntries =
    CopiedAll("physical_signaling_codes", {0, 1, 2});

// Copies the write-protect entries from the "write_protect_code" table for the values 0, 1 and 250
// to 253, listed in ascending order. The write_protect record uses Enum(253, ...), and 253 is the
// largest of these values. The same six values appear again for kBurstModeSelectEntries. They are
// kept apart because each copies from a different named table, so their texts can differ even
// though the value lists are identical.
inline constexpr auto kWriteProtectEntries =
    CopiedAll("write_protect_code", {0, 1, 250, 251, 252, 253});

// Company codes 1 to 74, 100 and the special codes 250 to 253, ascending.
inline constexpr Long kDistributorCodes[] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,
    17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,
    33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,
    49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  100, 250, 251, 252, 253,
};
// Passes the named array kDistributorCodes to CopiedAll, where the other copied enumerations pass
// a braced list. That makes 79 values: 74 company codes, then 100, then the four special codes 250
// to 253. The array's ascending order carries through into the entries. private_label_distributor
// declares Enum(253, ...), which matches the last element of the array. A company code added to
// the array has to go in its sorted place. If it is above 253, the record's highest value must
// follow it.
inline constexpr auto kPrivateLabelDistributorEntries =
    CopiedAll("company_identification_code", kDistributorCodes);

// Names the three commands whose reply burst mode can repeat. Unlike the single-string entries
// above, each entry has two texts: a short one and a longer description. Both carry their own fr,
// de and kt segments. The longer texts are split over adjacent string literals, which the compiler
// joins into one string. Each continuation literal therefore begins with its "|fr|", "|de|" or
// "|kt|" marker, and a marker dropped from a literal would merge two languages into one segment.
// burst_command_number declares Enum(3, ...), matching the largest command number here.
inline constexpr Entry kBurstCommandNumberEntries[] = {
    {1, "PV|fr|VP|de|PV|kt|.b.PV.e.",
     "Primary Variable|fr|Variable primaire|de|Primärvariable|kt|puraimari hennsuu"},
    {2, "% range/current|fr|% échelle/courant|de|% Bereich/Strom|kt|.b.%.e. rennzi/dennryuu",
     "Percent of Range of the Primary Variable and Analog Output 1 Current"
     "|fr|Pourcentage d'échelle de la variable primaire et courant de la sortie analogique 1"
     "|de|Prozent des Messbereichs der Primärvariablen und Strom des Analogausgangs 1"
     "|kt|puraimari hennsuu no rennzi hyakubunnritu to anarogu syuturyoku .b.1.e. no dennryuu"},
    {3, "Process vars/crnt|fr|Var procédé/courant|de|Prozessvar./Strom|kt|purosesu hennsuu/dennryuu",
     "All Dynamic Process Variables and Analog Output 1 Current"
     "|fr|Toutes les variables dynamiques de procédé et courant de la sortie analogique 1"
     "|de|Alle dynamischen Prozessvariablen und Strom des Analogausgangs 1"
     "|kt|subete no dainamiltuku purosesu hennsuu to anarogu syuturyoku .b.1.e. no dennryuu"},
};

// Copies the burst mode entries from "burst_mode_control_code" for 0, 1 and 250 to 253. This is
// the same value list as kWriteProtectEntries but taken from another named table. The
// burst_mode_select record declares 253 as its highest value, matching the last value here. It
// sets its classes before its handling, as the file's header describes for the burst variables.
inline constexpr auto kBurstModeSelectEntries =
    CopiedAll("burst_mode_control_code", {0, 1, 250, 251, 252, 253});

// --- bit entries --------------------------------------------------------------

// Communication errors of the last request; bits 1, 4 and 128 have no entry.
inline constexpr BitEntry kCommStatusBits[] = {
    Bit(2,
        "Buffer overflow|fr|Débordement de tampon|de|Pufferüberlauf|kt|baltufa- o-ba-furo-",
        {0, 9}),
    Bit(8,
        "Longitudinal parity error|fr|Erreur de parité longitudinale|de|Längsparitätsfehler",
        {0, 9}),
    Bit(16, "Framing error|fr|Erreur de trame|de|Rahmenfehler|kt|fure-minngu era-", {0, 9}),
    Bit(32, "Overrun error|fr|Erreur de dépassement|de|Überlauffehler|kt|o-ba-rann era-",
        {0, 9}),
    Bit(64,
        "Vertical parity error|fr|Erreur de parité verticale|de|Vertikaler Paritätsfehler",
        {0, 9}),
};

// Bits 1 to 8 carry an output class and no status flag; bit 8 marks the
// analog output as fixed rather than not good.
inline constexpr BitEntry kDeviceStatusBits[] = {
    Bit(1,
        "Process applied to the primary variable is outside the operating limits of the field "
        "device"
        "|fr|Le procédé appliqué à la variable primaire est hors des limites de fonctionnement "
        "de l'appareil de terrain"
        "|de|Der an der Primärvariablen anliegende Prozess liegt außerhalb der Betriebsgrenzen "
        "des Feldgeräts"
        "|kt|puraimari hennsuu ni kuwaerareta purosesu ga firu-do debaisu no dousa gennkai wo "
        "koete imasu",
        {}, {{0, false, true}}),
    Bit(2,
        "Process applied to the non-primary variable is outside the operating limits of the "
        "field device"
        "|fr|Le procédé appliqué à une variable non primaire est hors des limites de "
        "fonctionnement de l'appareil de terrain"
        "|de|Der an einer Nicht-Primärvariablen anliegende Prozess liegt außerhalb der "
        "Betriebsgrenzen des Feldgeräts"
        "|kt|puraimari igai no hennsuu ni kuwaerareta purosesu ga firu-do debaisu no dousa "
        "gennkai wo koete imasu",
        {}, {{0, false, true}}),
    Bit(4,
        "Analog output 1 and its digital representation are outside the operating range "
        "limits, and not responding to input"
        "|fr|La sortie analogique 1 et sa représentation numérique sont hors des limites de la "
        "plage de fonctionnement et ne répondent pas à l'entrée"
        "|de|Analogausgang 1 und sein digitaler Wert liegen außerhalb der Grenzen des "
        "Arbeitsbereichs und folgen nicht dem Eingang"
        "|kt|anarogu syuturyoku .b.1.e. to sono dezitaru hyouzi ga dousa rennzi gai de, "
        "nyuuryoku ni outou site imasenn",
        {}, {{2, false, true}}),
    Bit(8,
        "Analog output 1 and its digital representation are in fixed mode, and not responsive "
        "to input changes"
        "|fr|La sortie analogique 1 et sa représentation numérique sont en mode fixe et ne "
        "répondent pas aux variations de l'entrée"
        "|de|Analogausgang 1 und sein digitaler Wert sind im Festwertmodus und folgen keinen "
        "Eingangsänderungen"
        "|kt|anarogu syuturyoku .b.1.e. to sono dezitaru hyouzi ga kotei mo-do de, nyuuryoku "
        "no hennka ni outou site imasenn",
        {}, {{2, true, false}}),
    Bit(16,
        "Field device has more status available"
        "|fr|L'appareil de terrain dispose d'informations d'état supplémentaires"
        "|de|Im Feldgerät liegen weitere Statusinformationen vor"
        "|kt|firu-do debaisu ni tuika no sute-tasu ga arimasu",
        {13}),
    Bit(32,
        "A reset or self test of the field device has occurred, or power has been removed and "
        "reapplied"
        "|fr|Une réinitialisation ou un autotest de l'appareil de terrain a eu lieu, ou "
        "l'alimentation a été coupée puis rétablie"
        "|de|Im Feldgerät ist ein Reset oder Selbsttest erfolgt, oder die Versorgung wurde "
        "unterbrochen und wieder angelegt"
        "|kt|firu-do debaisu no riseltuto ka ziko sinndann ga okonawareta ka, denngenn ga "
        "saitounyuu saremasita",
        {5}),
    Bit(64,
        "A modification has been made to the configuration of the field device"
        "|fr|La configuration de l'appareil de terrain a été modifiée"
        "|de|Die Konfiguration des Feldgeräts wurde geändert",
        {5, 15}),
    Bit(128,
        "Field device has malfunctioned due to a hardware error or failure"
        "|fr|L'appareil de terrain est défaillant à la suite d'une erreur ou d'une panne "
        "matérielle"
        "|de|Das Feldgerät ist aufgrund eines Hardwarefehlers oder -ausfalls gestört"
        "|kt|ha-dowea no era- mata wa kosyou ni yori firu-do debaisu ga fuguai wo "
        "okosimasita",
        {13}),
};

// Device flags take their texts from the flag table and carry no status classes.
inline constexpr BitEntry kDeviceFlagsBits[] = {
    CopiedBit(1, "flag_assignment"),
    CopiedBit(2, "flag_assignment"),
    CopiedBit(4, "flag_assignment"),
};

// Status group 1: active modes, supply voltage, coil current and sensor memory.
inline constexpr BitEntry kXmtrStatus0Bits[] = {
    Bit(1, "Positive zero return active|049Messwertunterdrueckung aktiv", {3, 7, 12}),
    Bit(2, "Current output simulation|049Simulation Stromausgang laeuft", {3, 7, 12}),
    Bit(4, "Frequency output simulation|049Simulation Frequenzausgang laeuft", {3, 7, 12}),
    Bit(8, "Low voltage detected|049Niedrige Versorgungsspannung", {0, 10, 12}),
    Bit(16,
        "Coil drive current is zero|fr|Courant d'excitation des bobines nul"
        "|de|Spulenstrom ist null|kt|koiru kudou dennryuu ga zero desu",
        {0, 9, 12}),
    Bit(32, "Sensor DAT failure|049Fehler im Sensor-DAT", {0, 10, 12}),
    Bit(64, "Sensor EEPROM failure|049Fehler im Sensor-EEPROM", {0, 10, 12}),
    Bit(128, "Sensor ROM/RAM failure|049Fehler im Sensor-ROM/RAM", {0, 10, 12}),
};

// Status group 2: electronics, memory checksums and reference.
inline constexpr BitEntry kXmtrStatus1Bits[] = {
    Bit(1, "Sensor gain failure|049Fehler im Verstaerkungsabgleich", {0, 10, 12}),
    Bit(2,
        "Intercard communications error|fr|Erreur de communication entre cartes"
        "|de|Kommunikationsfehler zwischen Karten|kt|ka-do kann tuusinn era-",
        {0, 10, 12}),
    Bit(4,
        "Incompatible CPU board & module|fr|Carte CPU et module incompatibles"
        "|de|CPU-Karte und Modul inkompatibel"
        "|kt|.b.CPU.e. bo-do to mozyu-ru no gokannsei ga arimasenn",
        {0, 10, 12}),
    Bit(8,
        "EEPROM checksum error|de|EEPROM-Prüfsummenfehler"
        "|kt|.b.EEPROM.e. tyeltukusamu era-",
        {0, 9, 12}),
    Bit(16,
        "RAM checksum error|fr|Erreur de somme de contrôle RAM|de|RAM-Prüfsummenfehler"
        "|kt|.b.RAM.e. tyeltukusamu era-",
        {0, 9, 12}),
    Bit(32,
        "EPROM checksum error|fr|Erreur de somme de contrôle EPROM|de|EPROM-Prüfsummenfehler"
        "|kt|.b.EPROM.e. tyeltukusamu era-",
        {0, 10, 12}),
    Bit(64, "Low voltage detected|049Niedrige Spannung", {0, 10, 12}),
    Bit(128, "Low reference detected|049Niedrige Referenzspannung", {0, 10, 12}),
};

// Status group 3: empty-pipe calibration, empty pipe and flow too high.
inline constexpr BitEntry kXmtrStatus2Bits[] = {
    Bit(1, "Value not accepted|049Wert nicht uebernommen", {0, 10, 12}),
    Bit(2, "EPD calibration not ok|049Fehler im MSUE-Abgleich", {2, 9, 12}),
    Bit(4,
        "EPD calibration values out of limit|049MSUE-Abgleichwerte ausserhalb zulaessiger "
        "Bereich",
        {2, 9, 12}),
    Bit(8, "EPD calibration values equal|049MSUE-Abgleichwerte gleich gross", {2, 9, 12}),
    Bit(16, "EPD calibration values reversed|049MSUE-Abgleichwerte vertauscht", {2, 9, 12}),
    Bit(32,
        "Empty pipe detected|fr|Tuyau vide détecté|de|Leeres Rohr erkannt"
        "|kt|kuukann wo kennsyutu simasita",
        {2, 9}, {{3, false, true}}),
    Bit(64, "Flow too high|049Durchfluss zu gross", {2, 9}, {{3, false, true}}),
};

// Status group 4: output overflows and batching.
inline constexpr BitEntry kXmtrStatus3Bits[] = {
    Bit(1, "Current output overflow|049Stromausgang am Anschlag", {2, 9}, {{3, false, true}}),
    Bit(2, "Frequency output overflow|049Frequenzausgang am Anschlag", {2, 9},
        {{3, false, true}}),
    Bit(4, "Batch time exceeded|049Dosierzeit ueberschritten", {2, 9}, {{3, false, true}}),
    Bit(8, "EPD adjust running|049MSUE-Abgleich laeuft", {3, 7, 12}),
    Bit(16, "Batch running|049Dosieren laeuft", {3, 7, 12}),
};

// --- records ------------------------------------------------------------------

inline constexpr VariableRow kUniversalRecords[] = {
    Var("response_code",
        {Help("Response code the field device returns in the first status byte of each reply."
              "|fr|Code de réponse renvoyé par l'appareil de terrain dans le premier octet "
              "d'état de chaque réponse."
              "|de|Antwortcode, den das Feldgerät im ersten Statusbyte jeder Antwort sendet."),
         Classes({12, 10}),
         Type(Enum(0, kResponseCodeEntries))}),
    Var("comm_status",
        {Help("Communication errors the field device detected in the last message it received "
              "from the host."
              "|fr|Erreurs de communication détectées par l'appareil de terrain dans le dernier "
              "message reçu de l'hôte."
              "|de|Kommunikationsfehler, die das Feldgerät in der zuletzt empfangenen Nachricht "
              "des Hosts erkannt hat."
              "|kt|hosuto kara saigo ni zyusinn sita meltuse-zi de firu-do debaisu ga "
              "kennsyutu sita tuusinn era-"),
         Classes({7, 9, 10}),
         Type(BitEnum(64, kCommStatusBits))}),
    Var("device_status",
        {Help("Device status byte the field device returns with every reply."
              "|fr|Octet d'état que l'appareil de terrain renvoie avec chaque réponse."
              "|de|Gerätestatusbyte, das das Feldgerät mit jeder Antwort sendet."
              "|kt|firu-do debaisu ga subete no outou de kaesu debaisu sute-tasu baito"),
         Label("Device status|de|Gerätestatus"),
         Handling(Access::Read),
         Classes({7, 9, 10}),
         PostRead({"header_status_update"}),
         Type(BitEnum(128, kDeviceStatusBits))}),
    Var("manufacturer_id",
        {Help("Identification code of the manufacturer of the field device."
              "|fr|Code d'identification du fabricant de l'appareil de terrain."
              "|de|Kennung des Herstellers des Feldgeräts."
              "|kt|firu-do debaisu no me-ka- sikibetu ko-do"),
         Label("Manufacturer|fr|Fabricant|de|Hersteller|kt|me-ka-"),
         Handling(Access::Read),
         Classes({7}),
         Type(Enum(17, kManufacturerIdEntries))}),
    Var("device_type",
        {Help("Device type code by which the manufacturer identifies the model of the field "
              "device."
              "|fr|Code de type d'appareil par lequel le fabricant identifie le modèle de "
              "l'appareil de terrain."
              "|de|Gerätetypcode, mit dem der Hersteller das Modell des Feldgeräts kennzeichnet."
              "|kt|firu-do debaisu no moderu wo simesu me-ka- no debaisu taipu ko-do"),
         Label("Model|fr|Modèle|de|Modell|kt|moderu"),
         Handling(Access::Read),
         Classes({7}),
         Type(Enum(50, kDeviceTypeEntries))}),
    Var("request_preambles",
        {Help("Number of preambles the field device requires in requests from the host."
              "|fr|Nombre de préambules que l'appareil de terrain exige dans les requêtes de "
              "l'hôte."
              "|de|Anzahl der Präambeln, die das Feldgerät in Anforderungen des Hosts benötigt."
              "|kt|firu-do debaisu ga hosuto no youkyuu ni hituyou to suru puriannburu no kazu"),
         Label("Num req preams|fr|Nb préamb requête|de|Anz. Anford.-Präamb.|kt|youkyuu "
               "puriannburu suu"),
         Handling(Access::Read),
         Classes({7}),
         Type(Unsigned(1).Min(Int(2)).Max(Int(20)))}),
    Var("universal_revision",
        {Help("Revision of the universal command set the field device implements."
              "|fr|Révision du jeu de commandes universelles mis en oeuvre par l'appareil de "
              "terrain."
              "|de|Revision der universellen Kommandos, die das Feldgerät unterstützt."
              "|kt|firu-do debaisu ga ziltusou suru yuniba-saru komanndo no ribizyonn"),
         Label("Universal rev|fr|Rév universelle|de|Universal-Rev.|kt|yuniba-saru ribizyonn"),
         Handling(Access::Read),
         Classes({7}),
         Type(Unsigned(1).Max(Int(253)))}),
    Var("transmitter_revision",
        {Help("Revision of the device-specific command set of the field device."
              "|fr|Révision du jeu de commandes spécifiques de l'appareil de terrain."
              "|de|Revision der gerätespezifischen Kommandos des Feldgeräts."
              "|kt|firu-do debaisu koyuu komanndo no ribizyonn"),
         Label("Fld dev rev|fr|Rév app terrain|de|Feldgeräte-Rev.|kt|firu-do debaisu "
               "ribizyonn"),
         Handling(Access::Read),
         Classes({7}),
         Type(Unsigned(1).Max(Int(253)))}),
    Var("software_revision",
        {Help("Revision of the software in the field device."
              "|fr|Révision du logiciel de l'appareil de terrain."
              "|de|Revision der Software im Feldgerät."
              "|kt|firu-do debaisu no sofutouea ribizyonn"),
         Label("Software rev|fr|Rév logiciel|de|Software-Rev.|kt|sofutouea ribizyonn"),
         Handling(Access::Read),
         Classes({8}),
         Type(Unsigned(1).Max(Int(253)))}),
    Var("hardware_revision",
        {Help("Revision of the electronics hardware of the field device."
              "|fr|Révision du matériel électronique de l'appareil de terrain."
              "|de|Revision der Elektronik-Hardware des Feldgeräts."
              "|kt|firu-do debaisu no ha-dowea ribizyonn"),
         Label("Hardware rev|fr|Rév matériel|de|Hardware-Rev.|kt|ha-dowea ribizyonn"),
         Handling(Access::Read),
         Classes({8}),
         Type(Unsigned(1))}),
    Var("physical_signaling_code",
        {Help("Physical signaling the field device uses for HART communication."
              "|fr|Signalisation physique utilisée par l'appareil de terrain pour la "
              "communication HART."
              "|de|Physikalische Signalübertragung, die das Feldgerät für die HART-Kommunikation "
              "nutzt."
              "|kt|firu-do debaisu ga .b.HART.e. tuusinn ni siyou suru buturi sinngou housiki"),
         Label("Physicl signl code|fr|Code signal phys|de|Phys. Signalcode|kt|buturi sinngou "
               "ko-do"),
         Handling(Access::Read),
         Classes({8}),
         Type(Enum(2, kPhysicalSignalingCodeEntries))}),
    Var("device_flags",
        {Help("Flags that describe optional capabilities of the field device."
              "|fr|Indicateurs décrivant les capacités optionnelles de l'appareil de terrain."
              "|de|Kennzeichen für optionale Fähigkeiten des Feldgeräts."),
         Label("Dev flags|fr|Indicateurs app|de|Geräte-Flags|kt|debaisu furagu"),
         Handling(Access::Read),
         Classes({7}),
         Type(BitEnum(4, kDeviceFlagsBits))}),
    Var("device_id",
        {Help("Identification number the manufacturer assigns to each field device."
              "|fr|Numéro d'identification que le fabricant attribue à chaque appareil de "
              "terrain."
              "|de|Identifikationsnummer, die der Hersteller jedem Feldgerät zuweist."
              "|kt|me-ka- ga firu-do debaisu goto ni wariateru sikibetu banngou"),
         Label("Dev id|fr|ID app|de|Geräte-ID|kt|debaisu .b.ID.e."),
         Handling(Access::Read),
         Classes({7}),
         Type(Unsigned(3))}),
    Var("polling_address",
        {Help("Address by which the host polls the field device; addresses other than 0 are "
              "used in multidrop networks."
              "|fr|Adresse d'interrogation de l'appareil de terrain ; les adresses autres que 0 "
              "servent aux réseaux multipoints."
              "|de|Abfrageadresse des Feldgeräts; Adressen ungleich 0 werden in "
              "Multidrop-Netzen verwendet."
              "|kt|firu-do debaisu no po-rinngu adoresu. .b.0.e. igai no adoresu wa "
              "marutidoroltupu neltutowa-ku de siyou suru"),
         Label("Poll addr|fr|Adr interrogation|de|Abfrageadresse|kt|po-rinngu adoresu"),
         Handling(Access::Write),
         Classes({7}),
         Type(Unsigned(1).Max(Int(15)))}),
    Var("tag",
        {Help("Text of up to 8 characters that identifies the field device in the plant."
              "|fr|Texte de 8 caractères au plus identifiant l'appareil de terrain dans "
              "l'installation."
              "|de|Text mit bis zu 8 Zeichen zur Kennzeichnung des Feldgeräts in der Anlage."
              "|kt|purannto nai de firu-do debaisu wo sikibetu suru saidai .b.8.e. mozi no "
              "tekisuto"),
         Label("Tag|fr|Référence|de|Instr.kennzeichen|kt|tagu"),
         Classes({8}),
         Type(PackedAscii(8))}),
    Var("message",
        {Help("Text of up to 32 characters stored in the field device for any purpose."
              "|fr|Texte de 32 caractères au plus enregistré dans l'appareil de terrain, à "
              "usage libre."
              "|de|Text mit bis zu 32 Zeichen, der im Feldgerät zur freien Verwendung "
              "gespeichert wird."
              "|kt|firu-do debaisu ni kioku sareru, ziyuu ni tukaeru saidai .b.32.e. mozi no "
              "tekisuto"),
         Label("Message|fr|Message|de|Nachricht|kt|meltuse-zi"),
         Classes({8}),
         Type(PackedAscii(32))}),
    Var("descriptor",
        {Help("Text of up to 16 characters stored in the field device, for example to describe "
              "the measuring point."
              "|fr|Texte de 16 caractères au plus enregistré dans l'appareil de terrain, par "
              "exemple pour décrire le point de mesure."
              "|de|Text mit bis zu 16 Zeichen, der im Feldgerät gespeichert wird, etwa zur "
              "Beschreibung der Messstelle."
              "|kt|firu-do debaisu ni kioku sareru saidai .b.16.e. mozi no tekisuto. sokutei "
              "tenn no setumei nado ni tukau"),
         Label("Descriptor|fr|Descripteur|de|Beschreibung|kt|kizyutusi"),
         Classes({8}),
         Type(PackedAscii(16))}),
    Var("date",
        {Help("Date stored in the field device, for example the date of the last calibration."
              "|fr|Date enregistrée dans l'appareil de terrain, par exemple celle du dernier "
              "étalonnage."
              "|de|Im Feldgerät gespeichertes Datum, etwa das Datum der letzten Kalibrierung."
              "|kt|firu-do debaisu ni kioku sareru hiduke. saisyuu kouseibi nado ni tukau"),
         Label("Date|fr|Date|de|Datum|kt|hiduke"),
         Classes({8}),
         Type(Date())}),
    Var("write_protect",
        {Help("Shows whether the field device is write protected; while it is, configuration "
              "changes are refused."
              "|fr|Indique si l'appareil de terrain est protégé en écriture ; dans ce cas, les "
              "modifications de configuration sont refusées."
              "|de|Zeigt an, ob das Feldgerät schreibgeschützt ist; dann werden "
              "Konfigurationsänderungen abgewiesen."
              "|kt|firu-do debaisu ga kakikomi hogo sarete iru ka wo simesu. hogo tyuu wa "
              "seltutei hennkou ga kyohi sareru"),
         Label("Write protect|fr|Protection écriture|de|Schreibschutz|kt|kakikomi hogo"),
         Handling(Access::Read),
         Classes({8}),
         Type(Enum(253, kWriteProtectEntries))}),
    Var("private_label_distributor",
        {Help("Code of the company that distributes the field device under its own label."
              "|fr|Code de la société qui distribue l'appareil de terrain sous sa propre marque."
              "|de|Code des Unternehmens, das das Feldgerät unter eigenem Namen vertreibt."
              "|kt|firu-do debaisu wo zisya buranndo de hannbai suru kaisya no ko-do"),
         Label("Distributor|fr|Distributeur|de|Vertreiber|kt|hannbaimoto"),
         Handling(Access::Read),
         Classes({8}),
         Type(Enum(253, kPrivateLabelDistributorEntries))}),
    Var("final_assembly_number",
        {Help("Number that identifies the final assembly of the field device, for reference "
              "during maintenance."
              "|fr|Numéro identifiant l'assemblage final de l'appareil de terrain, servant de "
              "référence pour la maintenance."
              "|de|Nummer zur Kennzeichnung der Endmontage des Feldgeräts, als Bezug bei der "
              "Wartung."
              "|kt|firu-do debaisu no saisyuu kumitate wo sikibetu suru banngou"),
         Label("Final asmbly num|fr|N° assemblage final|de|Endmontagenummer|kt|saisyuu "
               "kumitate banngou"),
         Classes({8}),
         Type(Unsigned(3).Edit("8u").Max(LongLimit(16777215)))}),
    Var("xmtr_specific_status_0",
        {Help("Transmitter-specific status byte 1: active modes, supply voltage and sensor "
              "faults."
              "|fr|Octet d'état spécifique 1 du transmetteur : modes actifs, tension "
              "d'alimentation et défauts du capteur."
              "|de|Gerätespezifisches Statusbyte 1: aktive Betriebsarten, Versorgungsspannung "
              "und Sensorfehler."
              "|kt|dennsouki koyuu sute-tasu baito .b.1.e.: dousa mo-do, denngenn dennatu, "
              "sennsa- izyou"),
         Label("Status group 1|fr|Groupe états 1|de|Zustandsgruppe 1|kt|sute-tasu guru-pu1"),
         Handling(Access::Read),
         Classes({8, 10, 9}),
         Type(BitEnum(128, kXmtrStatus0Bits))}),
    Var("xmtr_specific_status_1",
        {Help("Transmitter-specific status byte 2: electronics, memory and reference faults."
              "|fr|Octet d'état spécifique 2 du transmetteur : défauts de l'électronique, de la "
              "mémoire et de la référence."
              "|de|Gerätespezifisches Statusbyte 2: Fehler der Elektronik, des Speichers und "
              "der Referenz."
              "|kt|dennsouki koyuu sute-tasu baito .b.2.e.: dennsi kairo, memori, rifarennsu no "
              "izyou"),
         Label("Status group 2|fr|Groupe états 2|de|Zustandsgruppe 2|kt|sute-tasu guru-pu2"),
         Handling(Access::Read),
         Classes({8, 10, 9}),
         Type(BitEnum(128, kXmtrStatus1Bits))}),
    Var("xmtr_specific_status_2",
        {Help("Transmitter-specific status byte 3: empty pipe detection, its calibration and "
              "flow too high."
              "|fr|Octet d'état spécifique 3 du transmetteur : détection de tuyau vide, son "
              "étalonnage et débit trop élevé."
              "|de|Gerätespezifisches Statusbyte 3: Leerrohrerkennung, deren Abgleich und zu "
              "hoher Durchfluss."
              "|kt|dennsouki koyuu sute-tasu baito .b.3.e.: kuukann kennsyutu, sono kousei, "
              "ryuuryou kadai"),
         Label("Status group 3|fr|Groupe états 3|de|Zustandsgruppe 3|kt|sute-tasu guru-pu3"),
         Handling(Access::Read),
         Classes({8, 10, 9}),
         Type(BitEnum(64, kXmtrStatus2Bits))}),
    Var("xmtr_specific_status_3",
        {Help("Transmitter-specific status byte 4: output overflows and batching."
              "|fr|Octet d'état spécifique 4 du transmetteur : dépassements des sorties et "
              "dosage."
              "|de|Gerätespezifisches Statusbyte 4: Ausgangsüberläufe und Dosierung."
              "|kt|dennsouki koyuu sute-tasu baito .b.4.e.: syuturyoku o-ba-furo- to baltuti "
              "syori"),
         Label("Status group 4|fr|Groupe états 4|de|Zustandsgruppe 4|kt|sute-tasu guru-pu4"),
         Handling(Access::Read),
         Classes({8, 10, 9}),
         Type(BitEnum(16, kXmtrStatus3Bits))}),
    Var("response_preambles",
        {Help("Number of preambles the field device sends at the start of each reply."
              "|fr|Nombre de préambules que l'appareil de terrain envoie au début de chaque "
              "réponse."
              "|de|Anzahl der Präambeln, die das Feldgerät zu Beginn jeder Antwort sendet."
              "|kt|firu-do debaisu ga outou no senntou ni sousinn suru puriannburu no kazu"),
         Label("Num resp preams|fr|Nb préamb réponse|de|Anz. Antwort-Präamb.|kt|outou "
               "puriannburu suu"),
         Classes({7}),
         Handling(Access::Write),
         Type(Unsigned(1))}),
    Var("burst_command_number",
        {Help("Command whose reply the field device sends repeatedly in burst mode."
              "|fr|Commande dont la réponse est envoyée en continu par l'appareil de terrain en "
              "mode rafale."
              "|de|Kommando, dessen Antwort das Feldgerät im Burst-Modus fortlaufend sendet."
              "|kt|ba-suto mo-do de firu-do debaisu ga kurikaesi sousinn suru komanndo"),
         Label("Burst option|fr|Option rafale|de|Burst-Option|kt|ba-suto opusyonn"),
         Classes({7}),
         Handling(Access::Write),
         Type(Enum(3, kBurstCommandNumberEntries))}),
    Var("burst_mode_select",
        {Help("Switches burst mode on or off; in burst mode the field device sends the selected "
              "reply continuously without a request."
              "|fr|Active ou désactive le mode rafale ; dans ce mode, l'appareil de terrain "
              "envoie en continu la réponse choisie sans requête."
              "|de|Schaltet den Burst-Modus ein oder aus; im Burst-Modus sendet das Feldgerät "
              "die gewählte Antwort fortlaufend ohne Anforderung."
              "|kt|ba-suto mo-do no yuukou/mukou wo kirikaeru. ba-suto mo-do de wa firu-do "
              "debaisu ga youkyuu nasi ni erabareta outou wo rennzoku sousinn suru"),
         Label("Burst mode|fr|Mode rafale|de|Burst-Modus|kt|ba-suto mo-do"),
         Classes({7}),
         Handling(Access::Write),
         Type(Enum(253, kBurstModeSelectEntries))}),
};

}  // namespace tvx::variables
