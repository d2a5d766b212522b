// The device's 29 commands as data: each command's reference sites (where an
// item is resolved through a reference array), its items in frame order and
// its response codes in ascending order, together; the records at the end.
#pragma once

#include "commands/command_record.h"

namespace tvx::commands {

using eval::At;
using eval::kCommon7;
using eval::kQ33_2;
using eval::kUniv5;
using eval::Site;

// --- response codes -----------------------------------------------------------

inline constexpr ResponseCodeSpec kNoError{0, 0,
                                           "No specific error|fr|Pas d'erreur spécifique|de|Kein "
                                           "spez.Fehler|kt|tokuteino era-ha arimasenn"};
// Each ResponseCodeSpec holds the response code, a second small number and one text string. The
// string gives the English text first, then alternates a language tag (fr, de, kt) with that
// language's text, all separated by '|'. The per-command code lists below refer to these constants
// by name, so editing one constant changes the text for every command that lists it.
inline constexpr ResponseCodeSpec kInvalidSelection{
    2, 3, "Invalid selection|fr|Mauvaise sélection|de|Ungültige Wahl|kt|mukouna senntakudesu"};
// Codes 3 and 4 (kTooHigh and kTooLow) always appear together in the lists below: commands 34, 40,
// 45, 46, 59 and 145 hold both, and no list holds just one.
inline constexpr ResponseCodeSpec kTooHigh{
    3, 3, "Value was too high|fr|Val trop haute|de|Wert war zu hoch|kt|suutiga takasugimasu"};
inline constexpr ResponseCodeSpec kTooLow{
    4, 3, "Value was too low|fr|Val trop basse|de|Wert w.z.niedrig|kt|suutiga hikusugimasu"};
// kTooFewBytes (code 5) is in the list of every command that has request items and in no other
// list, so a command that gains or loses its request array should gain or lose this code too.
inline constexpr ResponseCodeSpec kTooFewBytes{
    5, 6,
    "Too few data bytes received|fr|Trop peu d'octets reçus|de|Zu wenig Datenbytes "
    "empfang|kt|tadasiku tuusinnsaremasenndesita"};
// kDeviceSpecific (code 6) is in every list except those for commands 3, 144 and 145.
inline constexpr ResponseCodeSpec kDeviceSpecific{
    6, 6,
    "Field device specific error|fr|Erreur spécifique "
    "instrument|de|Feldgeräte-spez.Fehler|kt|fwi-rudodebaisu era-"};
// kWriteProtected (code 7) is listed for every command whose record uses Operation::Write, and
// also for commands 38, 40, 45 and 46. It is never listed for a read.
inline constexpr ResponseCodeSpec kWriteProtected{
    7, 4,
    "In write protect mode|fr|En mode protection d'écriture|de|Schreibschutz "
    "aktiv|kt|kakikomikinnsi mo-do"};
// Code 8 is defined three times with different texts: kNearestValue with 1 as its second number,
// and kUpdateInProgress and kUpdateFailed both with 2. No list holds more than one of them, so the
// constant a list picks decides which text goes with code 8 for that command.
inline constexpr ResponseCodeSpec kNearestValue{
    8, 1,
    "Set to nearest possible value|fr|Prend la plus proche val possible|de|Auf nächstmögl.Wert "
    "gesetzt|kt|tikai ataini seltutosimasu"};
// kUpdateInProgress is used only by command 48's list. kUpdateFailed serves commands 1, 2 and 3.
inline constexpr ResponseCodeSpec kUpdateInProgress{
    8, 2,
    "Update In progress|fr|Mise à jour en cours|de|Aktualis.in Arbeit|kt|altupude-to "
    "ziltukoutyuudesu"};
inline constexpr ResponseCodeSpec kUpdateFailed{
    8, 2,
    "Update fail|fr|La mise à jour a échoué|de|Fehlerbehebung|kt|altupude-toni siltupaisimasita"};
// Codes 9 through 14, from kLowerRangeTooHigh down to kSpanTooSmall, appear only in command 35's
// list. Codes 9 and 11 are each shared with another constant further on.
inline constexpr ResponseCodeSpec kLowerRangeTooHigh{
    9, 3,
    "Lower range value too high|fr|Val basse éch trop haute|de|Meßanfang zu hoch|kt|.b.Lower "
    ".e.rennzino ataiga takasugimasu"};
// Shares code 9 with kLowerRangeTooHigh. It is listed only for the two trim commands, 45 and 46,
// which never also list kLowerRangeTooHigh.
inline constexpr ResponseCodeSpec kNotFixedCurrent{
    9, 4,
    "Not in fixed current mode|fr|Pas en mode courant constant|de|Stromausg.ni.auf "
    "Festwert|kt|kotei dennryuumo-doni naltuteimasenn"};
inline constexpr ResponseCodeSpec kLowerRangeTooLow{
    10, 3,
    "Lower range value too low|fr|Val basse éch trop basse|de|Meßanfang zu niedrig|kt|.b.Lower "
    ".e.rennzino ataiga hikusugimasu"};
inline constexpr ResponseCodeSpec kUpperRangeTooHigh{
    11, 3,
    "Upper range value too high|fr|Valeur haute éch trop haute|de|Meßende zu hoch|kt|.b.Upper "
    ".e.rennzino ataiga takasugimasu"};
// Shares code 11 with kUpperRangeTooHigh. It is listed for commands 40, 45 and 46, none of which
// also lists kUpperRangeTooHigh.
inline constexpr ResponseCodeSpec kMultidrop{
    11, 4,
    "In multidrop mode|fr|En mode multipoint|de|Multikommunikat.|kt|marutidoroltupu mo-doni "
    "naltuteimasu"};
inline constexpr ResponseCodeSpec kUpperRangeTooLow{
    12, 3,
    "Upper range value too low|fr|Valeur haute éch trop basse|de|Meßende zu niedrig|kt|.b.Upper "
    ".e.rennzino ataiga hikusugimasu"};
inline constexpr ResponseCodeSpec kRangeOutOfLimits{
    13, 3,
    "Lower range value and upper range value out of limits|fr|Valeurs haute et basse éch hors "
    "limites|de|Meßanfang und -ende außerhalb Meßgrenzen|kt|.b.Lower .e.rennzino ataito .b.Upper "
    ".e.rennzino ataiga rimiltutowo koeteimasu"};
inline constexpr ResponseCodeSpec kSpanTooSmall{
    14, 1,
    "Span too small|fr|Etendue de mesure réglée trop petite|de|Meßsp.zu klein|kt|supannwo "
    "hirogetekudasai"};
// At 16, this is the highest code, so it closes every list that holds it. It is missing only from
// the lists for commands 3 and 144.
inline constexpr ResponseCodeSpec kAccessRestricted{
    16, 4, "Access restricted|fr|Accès limité|de|Zugriff eingeschr|kt|siyouseigennsareteimasu"};

// --- each command: its sites, items and codes ----------------------------------
inline constexpr DataItemSpec kReadUniqueIdentifierReply[] = {
    Var("response_code"),
    Var("device_status"),
    Const(254),
    Var("manufacturer_id"),
    Var("device_type"),
    Var("request_preambles"),
    Var("universal_revision"),
    Var("transmitter_revision"),
    Var("software_revision"),
    Var("hardware_revision").Mask(0xF8),
    Var("physical_signaling_code").Mask(0x07),
    Var("device_flags"),
    Var("device_id")};
// The reply above starts, like every reply array in this file, with response_code and
// device_status. Its two masked items take the masks 0xF8 and 0x07, which do not overlap and
// together make 0xFF. This list has no kTooFewBytes because command 0 has no request items.
inline constexpr ResponseCodeSpec kReadUniqueIdentifierCodes[] = {kNoError, kDeviceSpecific,
                                                                  kAccessRestricted};
// Each site is declared just before the item array that uses it and is passed to PrimaryMember
// along with the upper-case member name. At takes one of the three eval constants imported above
// plus two numbers. Command 1's two sites share the first number and differ only in the second.
inline constexpr Site kReadPvReplyDigitalUnits = At(kUniv5, 668, 94);
inline constexpr Site kReadPvReplyDigitalValue = At(kUniv5, 668, 132);
// Reply for command 1: after the two status items, both of its own items are primary members
// resolved through the sites above.
inline constexpr DataItemSpec kReadPvReply[] = {
    Var("response_code"), Var("device_status"),
    PrimaryMember("DIGITAL_UNITS", kReadPvReplyDigitalUnits),
    PrimaryMember("DIGITAL_VALUE", kReadPvReplyDigitalValue)};
inline constexpr ResponseCodeSpec kReadPvCodes[] = {kNoError, kDeviceSpecific, kUpdateFailed,
                                                    kAccessRestricted};
// Command 2's sites follow the same pattern as command 1's: one shared first number, different
// second numbers.
inline constexpr Site kReadPvCurrentAndPercentRangeReplyAnalogValue = At(kUniv5, 694, 94);
inline constexpr Site kReadPvCurrentAndPercentRangeReplyPercentRange = At(kUniv5, 694, 131);
inline constexpr DataItemSpec kReadPvCurrentAndPercentRangeReply[] = {
    Var("response_code"), Var("device_status"),
    PrimaryMember("ANALOG_VALUE", kReadPvCurrentAndPercentRangeReplyAnalogValue),
    PrimaryMember("PERCENT_RANGE", kReadPvCurrentAndPercentRangeReplyPercentRange)};
// These codes match command 1's list entry for entry, but the two are separate arrays, so either
// can change without touching the other.
inline constexpr ResponseCodeSpec kReadPvCurrentAndPercentRangeCodes[] = {
    kNoError, kDeviceSpecific, kUpdateFailed, kAccessRestricted};
// Command 3 names plain variables with no sites; each name also appears in kNumberedVariables. A
// Const(38) sits between flow_totalisator and flow_digital_value, and moving it would shift every
// later item in the frame.
inline constexpr DataItemSpec kReadDynamicVariablesAndPvCurrentReply[] = {
    Var("response_code"),     Var("device_status"),
    Var("flow_analog_value"), Var("flow_units"),
    Var("flow_value"),        Var("pulse_output_units"),
    Var("flow_totalisator"),  Const(38),
    Var("flow_digital_value")};
// At two entries, codes 0 and 8, this is the shortest list in the file.
inline constexpr ResponseCodeSpec kReadDynamicVariablesAndPvCurrentCodes[] = {kNoError,
                                                                              kUpdateFailed};
// For every command with request items except 11, the reply repeats the request items after the
// two status items. Command 6 repeats polling_address this way.
inline constexpr DataItemSpec kWritePollingAddressRequest[] = {Var("polling_address")};
inline constexpr DataItemSpec kWritePollingAddressReply[] = {
    Var("response_code"), Var("device_status"), Var("polling_address")};
// kInvalidSelection (code 2) is listed only for commands 6, 35, 44, 108, 109, 144 and 145.
inline constexpr ResponseCodeSpec kWritePollingAddressCodes[] = {
    kNoError, kInvalidSelection, kTooFewBytes, kDeviceSpecific, kWriteProtected, kAccessRestricted};
// Command 11's only request item is the tag, and its reply does not echo it. The reply that
// follows matches command 0's reply item for item, masks included, so any change to that frame
// layout must be made in both arrays.
inline constexpr DataItemSpec kReadUniqueIdentifierWithTagRequest[] = {Var("tag")};
inline constexpr DataItemSpec kReadUniqueIdentifierWithTagReply[] = {
    Var("response_code"),
    Var("device_status"),
    Const(254),
    Var("manufacturer_id"),
    Var("device_type"),
    Var("request_preambles"),
    Var("universal_revision"),
    Var("transmitter_revision"),
    Var("software_revision"),
    Var("hardware_revision").Mask(0xF8),
    Var("physical_signaling_code").Mask(0x07),
    Var("device_flags"),
    Var("device_id")};
// Differs from command 0's list only by kTooFewBytes, because this command has a request item.
inline constexpr ResponseCodeSpec kReadUniqueIdentifierWithTagCodes[] = {
    kNoError, kTooFewBytes, kDeviceSpecific, kAccessRestricted};
// The message item is read here and written by command 17, whose request and reply carry it the
// same way.
inline constexpr DataItemSpec kReadMessageReply[] = {Var("response_code"), Var("device_status"),
                                                     Var("message")};
inline constexpr ResponseCodeSpec kReadMessageCodes[] = {kNoError, kDeviceSpecific,
                                                         kAccessRestricted};
// Tag, descriptor and date appear in this order here and in both of command 18's frames.
// Reordering one of them without the others would put the three items in different frame positions
// for read and write.
inline constexpr DataItemSpec kReadTagDescriptorDateReply[] = {
    Var("response_code"), Var("device_status"), Var("tag"), Var("descriptor"), Var("date")};
inline constexpr ResponseCodeSpec kReadTagDescriptorDateCodes[] = {kNoError, kDeviceSpecific,
                                                                   kAccessRestricted};
// Command 14's five sites sit at first numbers 928 to 930; the first two numbers each carry two
// sites that differ only in the second number.
inline constexpr Site kReadPvSensorInfoReplySensorSerialNumber = At(kUniv5, 928, 64);
inline constexpr Site kReadPvSensorInfoReplySensorUnits = At(kUniv5, 928, 109);
inline constexpr Site kReadPvSensorInfoReplyUpperSensorLimit = At(kUniv5, 929, 64);
inline constexpr Site kReadPvSensorInfoReplyLowerSensorLimit = At(kUniv5, 929, 107);
inline constexpr Site kReadPvSensorInfoReplyMinimumSpan = At(kUniv5, 930, 64);
// Five primary members follow the status items in frame order, each tied to its own site above.
inline constexpr DataItemSpec kReadPvSensorInfoReply[] = {
    Var("response_code"),
    Var("device_status"),
    PrimaryMember("SENSOR_SERIAL_NUMBER", kReadPvSensorInfoReplySensorSerialNumber),
    PrimaryMember("SENSOR_UNITS", kReadPvSensorInfoReplySensorUnits),
    PrimaryMember("UPPER_SENSOR_LIMIT", kReadPvSensorInfoReplyUpperSensorLimit),
    PrimaryMember("LOWER_SENSOR_LIMIT", kReadPvSensorInfoReplyLowerSensorLimit),
    PrimaryMember("MINIMUM_SPAN", kReadPvSensorInfoReplyMinimumSpan)};
inline constexpr ResponseCodeSpec kReadPvSensorInfoCodes[] = {kNoError, kDeviceSpecific,
                                                              kAccessRestricted};
// Command 15's six sites span first numbers 997 to 999 under kUniv5.
inline constexpr Site kReadPvOutputInfoReplyAlarmCode = At(kUniv5, 997, 64);
inline constexpr Site kReadPvOutputInfoReplyTransferFunction = At(kUniv5, 997, 99);
inline constexpr Site kReadPvOutputInfoReplyRangeUnits = At(kUniv5, 998, 64);
inline constexpr Site kReadPvOutputInfoReplyUpperRangeValue = At(kUniv5, 998, 100);
inline constexpr Site kReadPvOutputInfoReplyLowerRangeValue = At(kUniv5, 998, 142);
inline constexpr Site kReadPvOutputInfoReplyDampingValue = At(kUniv5, 999, 64);
// Mixes six primary members with two plain variables, write_protect and private_label_distributor,
// at the end; those two take no site.
inline constexpr DataItemSpec kReadPvOutputInfoReply[] = {
    Var("response_code"),
    Var("device_status"),
    PrimaryMember("ALARM_CODE", kReadPvOutputInfoReplyAlarmCode),
    PrimaryMember("TRANSFER_FUNCTION", kReadPvOutputInfoReplyTransferFunction),
    PrimaryMember("RANGE_UNITS", kReadPvOutputInfoReplyRangeUnits),
    PrimaryMember("UPPER_RANGE_VALUE", kReadPvOutputInfoReplyUpperRangeValue),
    PrimaryMember("LOWER_RANGE_VALUE", kReadPvOutputInfoReplyLowerRangeValue),
    PrimaryMember("DAMPING_VALUE", kReadPvOutputInfoReplyDampingValue),
    Var("write_protect"),
    Var("private_label_distributor")};
inline constexpr ResponseCodeSpec kReadPvOutputInfoCodes[] = {kNoError, kDeviceSpecific,
                                                              kAccessRestricted};
// Command 16 reads final_assembly_number; command 19 writes the same item and echoes it in its
// reply.
inline constexpr DataItemSpec kReadFinalAssemblyNumberReply[] = {
    Var("response_code"), Var("device_status"), Var("final_assembly_number")};
inline constexpr ResponseCodeSpec kReadFinalAssemblyNumberCodes[] = {kNoError, kDeviceSpecific,
                                                                     kAccessRestricted};
inline constexpr DataItemSpec kWriteMessageRequest[] = {Var("message")};
inline constexpr DataItemSpec kWriteMessageReply[] = {Var("response_code"), Var("device_status"),
                                                      Var("message")};
// The lists for commands 17, 18, 19 and 49 are identical: codes 0, 5, 6, 7 and 16.
inline constexpr ResponseCodeSpec kWriteMessageCodes[] = {kNoError, kTooFewBytes, kDeviceSpecific,
                                                          kWriteProtected, kAccessRestricted};
// Request items keep the same order as the reply items after the status pair.
inline constexpr DataItemSpec kWriteTagDescriptorDateRequest[] = {Var("tag"), Var("descriptor"),
                                                                  Var("date")};
inline constexpr DataItemSpec kWriteTagDescriptorDateReply[] = {
    Var("response_code"), Var("device_status"), Var("tag"), Var("descriptor"), Var("date")};
inline constexpr ResponseCodeSpec kWriteTagDescriptorDateCodes[] = {
    kNoError, kTooFewBytes, kDeviceSpecific, kWriteProtected, kAccessRestricted};
inline constexpr DataItemSpec kWriteFinalAssemblyNumberRequest[] = {Var("final_assembly_number")};
inline constexpr DataItemSpec kWriteFinalAssemblyNumberReply[] = {
    Var("response_code"), Var("device_status"), Var("final_assembly_number")};
inline constexpr ResponseCodeSpec kWriteFinalAssemblyNumberCodes[] = {
    kNoError, kTooFewBytes, kDeviceSpecific, kWriteProtected, kAccessRestricted};
// For commands 34, 40, 44, 45, 46 and 49, the request site uses 48 as its second number and the
// reply site uses 78, and the two first numbers differ. Request and reply therefore each need
// their own Site constant even for the same member.
inline constexpr Site kWritePvDampingValueRequestDampingValue = At(kCommon7, 130, 48);
inline constexpr DataItemSpec kWritePvDampingValueRequest[] = {
    PrimaryMember("DAMPING_VALUE", kWritePvDampingValueRequestDampingValue)};
inline constexpr Site kWritePvDampingValueReplyDampingValue = At(kCommon7, 135, 78);
inline constexpr DataItemSpec kWritePvDampingValueReply[] = {
    Var("response_code"), Var("device_status"),
    PrimaryMember("DAMPING_VALUE", kWritePvDampingValueReplyDampingValue)};
// Command 34 pairs the range codes 3 and 4 with kNearestValue, the version of code 8 whose second
// number is 1.
inline constexpr ResponseCodeSpec kWritePvDampingValueCodes[] = {
    kNoError,        kTooHigh,        kTooLow,       kTooFewBytes,
    kDeviceSpecific, kWriteProtected, kNearestValue, kAccessRestricted};
// Command 35's request and reply sites use second numbers 48, 90 and 132. RANGE_UNITS carries
// .Info() in both frames; these are the only items in the file marked that way, so the marking
// must be kept in step across both.
inline constexpr Site kWritePvRangeValuesRequestRangeUnits = At(kCommon7, 162, 48);
inline constexpr Site kWritePvRangeValuesRequestUpperRangeValue = At(kCommon7, 162, 90);
inline constexpr Site kWritePvRangeValuesRequestLowerRangeValue = At(kCommon7, 162, 132);
inline constexpr DataItemSpec kWritePvRangeValuesRequest[] = {
    PrimaryMember("RANGE_UNITS", kWritePvRangeValuesRequestRangeUnits).Info(),
    PrimaryMember("UPPER_RANGE_VALUE", kWritePvRangeValuesRequestUpperRangeValue),
    PrimaryMember("LOWER_RANGE_VALUE", kWritePvRangeValuesRequestLowerRangeValue)};
// These reply sites repeat the request's second numbers, but at a different first number.
inline constexpr Site kWritePvRangeValuesReplyRangeUnits = At(kCommon7, 168, 48);
inline constexpr Site kWritePvRangeValuesReplyUpperRangeValue = At(kCommon7, 168, 90);
inline constexpr Site kWritePvRangeValuesReplyLowerRangeValue = At(kCommon7, 168, 132);
inline constexpr DataItemSpec kWritePvRangeValuesReply[] = {
    Var("response_code"), Var("device_status"),
    PrimaryMember("RANGE_UNITS", kWritePvRangeValuesReplyRangeUnits).Info(),
    PrimaryMember("UPPER_RANGE_VALUE", kWritePvRangeValuesReplyUpperRangeValue),
    PrimaryMember("LOWER_RANGE_VALUE", kWritePvRangeValuesReplyLowerRangeValue)};
// The longest list, with twelve codes: it includes all of codes 9 through 14 together with 2, 5,
// 6, 7 and 16.
inline constexpr ResponseCodeSpec kWritePvRangeValuesCodes[] = {
    kNoError,          kInvalidSelection,  kTooFewBytes,      kDeviceSpecific,
    kWriteProtected,   kLowerRangeTooHigh, kLowerRangeTooLow, kUpperRangeTooHigh,
    kUpperRangeTooLow, kRangeOutOfLimits,  kSpanTooSmall,     kAccessRestricted};
// Command 38 has no request items, and its reply is only the two status items. Command 42's reply
// has the same shape.
inline constexpr DataItemSpec kResetConfigurationChangeFlagReply[] = {Var("response_code"),
                                                                      Var("device_status")};
// Even though the record marks command 38 as Operation::Command, its list includes
// kWriteProtected.
inline constexpr ResponseCodeSpec kResetConfigurationChangeFlagCodes[] = {
    kNoError, kDeviceSpecific, kWriteProtected, kAccessRestricted};
// Commands 40, 45 and 46 each send ANALOG_VALUE as their single request item, resolved through
// their own kCommon7 sites.
inline constexpr Site kEnterExitFixedPvCurrentModeRequestAnalogValue = At(kCommon7, 331, 48);
inline constexpr DataItemSpec kEnterExitFixedPvCurrentModeRequest[] = {
    PrimaryMember("ANALOG_VALUE", kEnterExitFixedPvCurrentModeRequestAnalogValue)};
inline constexpr Site kEnterExitFixedPvCurrentModeReplyAnalogValue = At(kCommon7, 335, 78);
inline constexpr DataItemSpec kEnterExitFixedPvCurrentModeReply[] = {
    Var("response_code"), Var("device_status"),
    PrimaryMember("ANALOG_VALUE", kEnterExitFixedPvCurrentModeReplyAnalogValue)};
// Lists code 11 through kMultidrop; it does not include kNotFixedCurrent.
inline constexpr ResponseCodeSpec kEnterExitFixedPvCurrentModeCodes[] = {
    kNoError,        kTooHigh,        kTooLow,    kTooFewBytes,
    kDeviceSpecific, kWriteProtected, kMultidrop, kAccessRestricted};
inline constexpr DataItemSpec kPerformMasterResetReply[] = {Var("response_code"),
                                                            Var("device_status")};
inline constexpr ResponseCodeSpec kPerformMasterResetCodes[] = {kNoError, kDeviceSpecific,
                                                                kAccessRestricted};
// Command 44 sends DIGITAL_UNITS, the same member that command 1 reads through a kUniv5 site.
inline constexpr Site kWritePvUnitsRequestDigitalUnits = At(kCommon7, 440, 48);
inline constexpr DataItemSpec kWritePvUnitsRequest[] = {
    PrimaryMember("DIGITAL_UNITS", kWritePvUnitsRequestDigitalUnits)};
inline constexpr Site kWritePvUnitsReplyDigitalUnits = At(kCommon7, 445, 78);
inline constexpr DataItemSpec kWritePvUnitsReply[] = {
    Var("response_code"), Var("device_status"),
    PrimaryMember("DIGITAL_UNITS", kWritePvUnitsReplyDigitalUnits)};
// The same six codes, 0, 2, 5, 6, 7 and 16, appear in the lists for commands 6, 44, 108 and 109.
inline constexpr ResponseCodeSpec kWritePvUnitsCodes[] = {
    kNoError, kInvalidSelection, kTooFewBytes, kDeviceSpecific, kWriteProtected, kAccessRestricted};
// Commands 45 and 46 have identical layouts and identical code lists. Only their site numbers
// differ: 470 and 475 here, 503 and 508 for the gain.
inline constexpr Site kTrimPvCurrentDacZeroRequestAnalogValue = At(kCommon7, 470, 48);
inline constexpr DataItemSpec kTrimPvCurrentDacZeroRequest[] = {
    PrimaryMember("ANALOG_VALUE", kTrimPvCurrentDacZeroRequestAnalogValue)};
inline constexpr Site kTrimPvCurrentDacZeroReplyAnalogValue = At(kCommon7, 475, 78);
inline constexpr DataItemSpec kTrimPvCurrentDacZeroReply[] = {
    Var("response_code"), Var("device_status"),
    PrimaryMember("ANALOG_VALUE", kTrimPvCurrentDacZeroReplyAnalogValue)};
// Nine codes. Code 9 here is kNotFixedCurrent and code 11 is kMultidrop, not the range-check
// constants.
inline constexpr ResponseCodeSpec kTrimPvCurrentDacZeroCodes[] = {
    kNoError,        kTooHigh,         kTooLow,    kTooFewBytes,     kDeviceSpecific,
    kWriteProtected, kNotFixedCurrent, kMultidrop, kAccessRestricted};
inline constexpr Site kTrimPvCurrentDacGainRequestAnalogValue = At(kCommon7, 503, 48);
inline constexpr DataItemSpec kTrimPvCurrentDacGainRequest[] = {
    PrimaryMember("ANALOG_VALUE", kTrimPvCurrentDacGainRequestAnalogValue)};
inline constexpr Site kTrimPvCurrentDacGainReplyAnalogValue = At(kCommon7, 508, 78);
inline constexpr DataItemSpec kTrimPvCurrentDacGainReply[] = {
    Var("response_code"), Var("device_status"),
    PrimaryMember("ANALOG_VALUE", kTrimPvCurrentDacGainReplyAnalogValue)};
inline constexpr ResponseCodeSpec kTrimPvCurrentDacGainCodes[] = {
    kNoError,        kTooHigh,         kTooLow,    kTooFewBytes,     kDeviceSpecific,
    kWriteProtected, kNotFixedCurrent, kMultidrop, kAccessRestricted};
// The four transmitter-specific status items follow the status pair in ascending suffix order, 0
// to 3.
inline constexpr DataItemSpec kReadAdditionalTransmitterStatusReply[] = {
    Var("response_code"),          Var("device_status"),          Var("xmtr_specific_status_0"),
    Var("xmtr_specific_status_1"), Var("xmtr_specific_status_2"), Var("xmtr_specific_status_3")};
// The only list that uses kUpdateInProgress as its code 8.
inline constexpr ResponseCodeSpec kReadAdditionalTransmitterStatusCodes[] = {
    kNoError, kDeviceSpecific, kUpdateInProgress, kAccessRestricted};
// Command 49's sites sit at the highest kCommon7 first numbers in the file, 1215 for the request
// and 1220 for the reply.
inline constexpr Site kWritePvSensorSerialNumberRequestSensorSerialNumber = At(kCommon7, 1215, 48);
inline constexpr DataItemSpec kWritePvSensorSerialNumberRequest[] = {
    PrimaryMember("SENSOR_SERIAL_NUMBER", kWritePvSensorSerialNumberRequestSensorSerialNumber)};
inline constexpr Site kWritePvSensorSerialNumberReplySensorSerialNumber = At(kCommon7, 1220, 78);
inline constexpr DataItemSpec kWritePvSensorSerialNumberReply[] = {
    Var("response_code"), Var("device_status"),
    PrimaryMember("SENSOR_SERIAL_NUMBER", kWritePvSensorSerialNumberReplySensorSerialNumber)};
inline constexpr ResponseCodeSpec kWritePvSensorSerialNumberCodes[] = {
    kNoError, kTooFewBytes, kDeviceSpecific, kWriteProtected, kAccessRestricted};
// response_preambles is a separate variable from the request_preambles item returned by commands 0
// and 11.
inline constexpr DataItemSpec kWriteNumberOfResponsePreamblesRequest[] = {
    Var("response_preambles")};
inline constexpr DataItemSpec kWriteNumberOfResponsePreamblesReply[] = {
    Var("response_code"), Var("device_status"), Var("response_preambles")};
// Carries the range pair, codes 3 and 4, but not code 8.
inline constexpr ResponseCodeSpec kWriteNumberOfResponsePreamblesCodes[] = {
    kNoError, kTooHigh, kTooLow, kTooFewBytes, kDeviceSpecific, kWriteProtected, kAccessRestricted};
// Commands 108 and 109 each send one plain variable and echo it; their code lists are identical.
inline constexpr DataItemSpec kWriteBurstCommandNumberRequest[] = {Var("burst_command_number")};
inline constexpr DataItemSpec kWriteBurstCommandNumberReply[] = {
    Var("response_code"), Var("device_status"), Var("burst_command_number")};
inline constexpr ResponseCodeSpec kWriteBurstCommandNumberCodes[] = {
    kNoError, kInvalidSelection, kTooFewBytes, kDeviceSpecific, kWriteProtected, kAccessRestricted};
inline constexpr DataItemSpec kBurstModeControlRequest[] = {Var("burst_mode_select")};
inline constexpr DataItemSpec kBurstModeControlReply[] = {
    Var("response_code"), Var("device_status"), Var("burst_mode_select")};
inline constexpr ResponseCodeSpec kBurstModeControlCodes[] = {
    kNoError, kInvalidSelection, kTooFewBytes, kDeviceSpecific, kWriteProtected, kAccessRestricted};
// Only the two variable-array commands, 144 and 145, use InfoIndex and AtCurrentIndex. In every
// frame that holds them, the variable_array_index item comes before the two array items.
inline constexpr DataItemSpec kReadMemberOfVariableArrayRequest[] = {
    Var("variable_array_index").InfoIndex()};
// All three variable-array site pairs use kQ33_2, with 20 as the second number for the unit site
// and 24 for the value site, at consecutive first numbers.
inline constexpr Site kReadMemberUnit = At(kQ33_2, 2041, 20);
inline constexpr Site kReadMemberValue = At(kQ33_2, 2042, 24);
// The reply echoes the index, then gives the unit_array item before the variable_array item. This
// is the reverse of NumberedVariable's field order, and frame order follows this list.
inline constexpr DataItemSpec kReadMemberOfVariableArrayReply[] = {
    Var("response_code"), Var("device_status"), Var("variable_array_index"),
    AtCurrentIndex("unit_array", kReadMemberUnit),
    AtCurrentIndex("variable_array", kReadMemberValue)};
// Only three codes, 0, 2 and 5: command 144 lists neither kDeviceSpecific nor kAccessRestricted.
inline constexpr ResponseCodeSpec kReadMemberOfVariableArrayCodes[] = {kNoError, kInvalidSelection,
                                                                       kTooFewBytes};
inline constexpr Site kWriteMemberRequestUnit = At(kQ33_2, 2062, 20);
inline constexpr Site kWriteMemberRequestValue = At(kQ33_2, 2063, 24);
// The write request carries the index along with both array items, unit first, and the reply below
// repeats all three after the status pair.
inline constexpr DataItemSpec kWriteMemberOfVariableArrayRequest[] = {
    Var("variable_array_index").InfoIndex(), AtCurrentIndex("unit_array", kWriteMemberRequestUnit),
    AtCurrentIndex("variable_array", kWriteMemberRequestValue)};
inline constexpr Site kWriteMemberReplyUnit = At(kQ33_2, 2070, 20);
inline constexpr Site kWriteMemberReplyValue = At(kQ33_2, 2071, 24);
inline constexpr DataItemSpec kWriteMemberOfVariableArrayReply[] = {
    Var("response_code"), Var("device_status"), Var("variable_array_index"),
    AtCurrentIndex("unit_array", kWriteMemberReplyUnit),
    AtCurrentIndex("variable_array", kWriteMemberReplyValue)};
// Seven codes, including the range pair 3 and 4 but not kDeviceSpecific.
inline constexpr ResponseCodeSpec kWriteMemberOfVariableArrayCodes[] = {
    kNoError,     kInvalidSelection, kTooHigh,         kTooLow,
    kTooFewBytes, kWriteProtected,   kAccessRestricted};

// --- the commands ---------------------------------------------------------------
inline constexpr CommandRecord kCommandRecords[] = {
    {"read_unique_identifier",
     0,
     Operation::Read,
     {},
     kReadUniqueIdentifierReply,
     kReadUniqueIdentifierCodes},
    {"read_pv", 1, Operation::Read, {}, kReadPvReply, kReadPvCodes},
    {"read_pv_current_and_percent_range",
     2,
     Operation::Read,
     {},
     kReadPvCurrentAndPercentRangeReply,
     kReadPvCurrentAndPercentRangeCodes},
    {"read_dynamic_variables_and_pv_current",
     3,
     Operation::Read,
     {},
     kReadDynamicVariablesAndPvCurrentReply,
     kReadDynamicVariablesAndPvCurrentCodes},
    {"write_polling_address", 6, Operation::Write, kWritePollingAddressRequest,
     kWritePollingAddressReply, kWritePollingAddressCodes},
    {"read_unique_identifier_with_tag", 11, Operation::Command, kReadUniqueIdentifierWithTagRequest,
     kReadUniqueIdentifierWithTagReply, kReadUniqueIdentifierWithTagCodes},
    {"read_message", 12, Operation::Read, {}, kReadMessageReply, kReadMessageCodes},
    {"read_tag_descriptor_date",
     13,
     Operation::Read,
     {},
     kReadTagDescriptorDateReply,
     kReadTagDescriptorDateCodes},
    {"read_pv_sensor_info",
     14,
     Operation::Read,
     {},
     kReadPvSensorInfoReply,
     kReadPvSensorInfoCodes},
    {"read_pv_output_info",
     15,
     Operation::Read,
     {},
     kReadPvOutputInfoReply,
     kReadPvOutputInfoCodes},
    {"read_final_assembly_number",
     16,
     Operation::Read,
     {},
     kReadFinalAssemblyNumberReply,
     kReadFinalAssemblyNumberCodes},
    {"write_message", 17, Operation::Write, kWriteMessageRequest, kWriteMessageReply,
     kWriteMessageCodes},
    {"write_tag_descriptor_date", 18, Operation::Write, kWriteTagDescriptorDateRequest,
     kWriteTagDescriptorDateReply, kWriteTagDescriptorDateCodes},
    {"write_final_assembly_number", 19, Operation::Write, kWriteFinalAssemblyNumberRequest,
     kWriteFinalAssemblyNumberReply, kWriteFinalAssemblyNumberCodes},
    {"write_pv_damping_value", 34, Operation::Write, kWritePvDampingValueRequest,
     kWritePvDampingValueReply, kWritePvDampingValueCodes},
    {"write_pv_range_values", 35, Operation::Write, kWritePvRangeValuesRequest,
     kWritePvRangeValuesReply, kWritePvRangeValuesCodes},
    {"reset_configuration_change_flag",
     38,
     Operation::Command,
     {},
     kResetConfigurationChangeFlagReply,
     kResetConfigurationChangeFlagCodes},
    {"enter_exit_fixed_pv_current_mode", 40, Operation::Command,
     kEnterExitFixedPvCurrentModeRequest, kEnterExitFixedPvCurrentModeReply,
     kEnterExitFixedPvCurrentModeCodes},
    {"perform_master_reset",
     42,
     Operation::Command,
     {},
     kPerformMasterResetReply,
     kPerformMasterResetCodes},
    {"write_pv_units", 44, Operation::Write, kWritePvUnitsRequest, kWritePvUnitsReply,
     kWritePvUnitsCodes},
    {"trim_pv_current_dac_zero", 45, Operation::Command, kTrimPvCurrentDacZeroRequest,
     kTrimPvCurrentDacZeroReply, kTrimPvCurrentDacZeroCodes},
    {"trim_pv_current_dac_gain", 46, Operation::Command, kTrimPvCurrentDacGainRequest,
     kTrimPvCurrentDacGainReply, kTrimPvCurrentDacGainCodes},
    {"read_additional_transmitter_status",
     48,
     Operation::Read,
     {},
     kReadAdditionalTransmitterStatusReply,
     kReadAdditionalTransmitterStatusCodes},
    {"write_pv_sensor_serial_number", 49, Operation::Write, kWritePvSensorSerialNumberRequest,
     kWritePvSensorSerialNumberReply, kWritePvSensorSerialNumberCodes},
    {"write_number_of_response_preambles", 59, Operation::Write,
     kWriteNumberOfResponsePreamblesRequest, kWriteNumberOfResponsePreamblesReply,
     kWriteNumberOfResponsePreamblesCodes},
    {"write_burst_command_number", 108, Operation::Write, kWriteBurstCommandNumberRequest,
     kWriteBurstCommandNumberReply, kWriteBurstCommandNumberCodes},
    {"burst_mode_control", 109, Operation::Write, kBurstModeControlRequest, kBurstModeControlReply,
     kBurstModeControlCodes},
    {"read_member_of_variable_array", 144, Operation::Read, kReadMemberOfVariableArrayRequest,
     kReadMemberOfVariableArrayReply, kReadMemberOfVariableArrayCodes},
    {"write_member_of_variable_array", 145, Operation::Write, kWriteMemberOfVariableArrayRequest,
     kWriteMemberOfVariableArrayReply, kWriteMemberOfVariableArrayCodes},
};

}  // namespace tvx::commands
