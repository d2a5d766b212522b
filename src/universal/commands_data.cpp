// The universal commands of HART 5, 6 and 7 and the common-practice writes a
// generic host uses (34 damping, 35 range values, 44 PV units), one record
// per command. Offsets follow from the field order; a field tagged with the
// revisions it exists in is skipped for the others. Checked against the
// layouts collected in data/reference/hart-universal-commands.md.
#include <array>

#include "universal/records.h"

namespace universal {
namespace {

using K = FieldKind;
using R = Revisions;
using T = Table;

// Builds a field with no mask and no constant: by default one byte, present in every revision and
// tied to no table. Field members are set in the order name, kind, size, revisions, table, mask,
// constant.
constexpr Field F(std::string_view name, K kind, std::uint8_t size = 1, R in = R::kAll,
                  T table = T::kNone) {
  return Field{name, kind, size, in, table, 0, 0};
}
// An enumerated field read through a table. Unlike F, the revisions come before the size, so
// Code("manufacturer_code", T::kManufacturer, R::k7, 2) is a two-byte code tagged R::k7.
constexpr Field Code(std::string_view name, T table, R in = R::kAll, std::uint8_t size = 1) {
  return Field{name, K::kEnum, size, in, table, 0, 0};
}
// A one-byte bit field, with an optional table naming its bits.
constexpr Field Bits(std::string_view name, T table = T::kNone, R in = R::kAll) {
  return Field{name, K::kBits, 1, in, table, 0, 0};
}
// A one-byte unsigned value kept in the bits under mask, present in every revision.
// physical_signaling_code is written out in full instead, because it is an enum with a table.
constexpr Field Masked(std::string_view name, std::uint8_t mask, T table = T::kNone) {
  return Field{name, K::kUnsigned, 1, R::kAll, table, mask, 0};
}
// A four-byte float, present in every revision.
constexpr Field Float(std::string_view name) { return F(name, K::kFloat, 4); }
// A field whose value the device changes by itself.
constexpr Field Dynamic(Field f) {
  // Takes the field by value and returns the flagged copy, so any builder can be wrapped inside a
  // constant expression.
  f.dynamic = true;
  return f;
}

// --- command 0 (and 11, 21) -----------------------------------------------------
constexpr Field kIdentity[] = {
    Field{"", K::kConstant, 1, R::kAll, T::kNone, 0, 254},
    Code("manufacturer_id", T::kManufacturer, R::k5And6),
    F("device_type", K::kUnsigned, 1, R::k5And6),
    F("expanded_device_type", K::kUnsigned, 2, R::k7),
    F("request_preambles", K::kUnsigned),
    F("universal_revision", K::kUnsigned),
    F("device_revision", K::kUnsigned),
    F("software_revision", K::kUnsigned),
    Masked("hardware_revision", 0xF8),
    Field{"physical_signaling_code", K::kEnum, 1, R::kAll, T::kPhysicalSignaling, 0x07, 0},
    Bits("device_flags", T::kDeviceFlags),
    F("device_id", K::kUnsigned, 3),
    F("response_preambles", K::kUnsigned, 1, R::k6Up),
    F("max_device_variables", K::kUnsigned, 1, R::k6Up),
    Dynamic(F("config_change_counter", K::kUnsigned, 2, R::k6Up)),
    Dynamic(Bits("extended_status", T::kExtendedStatus, R::k6Up)),
    Code("manufacturer_code", T::kManufacturer, R::k7, 2),
    Code("distributor_code", T::kManufacturer, R::k7, 2),
    Code("device_profile", T::kDeviceProfile, R::k7),
};

// --- process values ----------------------------------------------------------------
constexpr Field kPrimary[] = {Code("pv_units", T::kUnits), Dynamic(Float("pv"))};
// Command 2's reply: two floats, eight bytes.
constexpr Field kCurrentPercent[] = {Dynamic(Float("loop_current")),
                                     Dynamic(Float("percent_of_range"))};
// Command 3's head, before the repeated dynamic variables.
constexpr Field kLoopCurrent[] = {Dynamic(Float("loop_current"))};
// One group of command 3: a unit code and a float, five bytes. The names are suffixes, so with the
// prefix "pv" they become "pv_units" and "pv"; that is why the float's name is empty.
constexpr Field kDynamicVariable[] = {Code("_units", T::kUnits), Dynamic(Float(""))};
// Four names allow at most four groups. With min_groups 1, a command 3 reply needs 4 + 5 = 9
// bytes, and 24 bytes hold all four groups.
constexpr std::string_view kDynamicNames[] = {"pv", "sv", "tv", "qv"};
// Command 8's reply: four one-byte classifications.
constexpr Field kClassifications[] = {F("pv_class", K::kUnsigned), F("sv_class", K::kUnsigned),
                                      F("tv_class", K::kUnsigned), F("qv_class", K::kUnsigned)};

// --- command 9 ---------------------------------------------------------------------
constexpr Field kSlotRequest[] = {F("_code", K::kUnsigned)};
// The slots are process values with their status, read again at every poll.
constexpr Field kSlot[] = {Dynamic(F("_code", K::kUnsigned)), Dynamic(F("_class", K::kUnsigned)),
                           Dynamic(Code("_units", T::kUnits)), Dynamic(Float("_value")),
                           Dynamic(Bits("_status"))};
// Eight names cap command 9 at eight slots. Each reply slot is code, class, units, float and
// status, 1+1+1+4+1 = 8 bytes. Three slots make a reply of 1 + 24 + 4 = 29 bytes where slot0_time
// is placed, and DecodeReply recovers 3 groups from room 24 / 8.
constexpr std::string_view kSlotNames[] = {"slot0", "slot1", "slot2", "slot3",
                                           "slot4", "slot5", "slot6", "slot7"};
// Command 9's reply head, one byte before the slots.
constexpr Field kExtendedStatus[] = {Dynamic(Bits("extended_status", T::kExtendedStatus))};
// Command 9's reply tail after the last slot. It is tagged R::k7, so it takes zero bytes in any
// revision it is skipped for.
constexpr Field kSlotTime[] = {Dynamic(F("slot0_time", K::kUnsigned, 4, R::k7))};

// --- loop configuration ----------------------------------------------------------
constexpr Field kPolling[] = {F("polling_address", K::kUnsigned),
                              Code("loop_current_mode", T::kLoopCurrentMode, R::k6Up)};

// --- texts -------------------------------------------------------------------------
constexpr Field kMessage[] = {F("message", K::kPackedAscii, 32)};
// Packed ASCII sizes count characters: the tag's 8 take 6 bytes and the descriptor's 16 take 12,
// so with the date, commands 13 and 18 carry 21 bytes.
constexpr Field kTagDescriptorDate[] = {F("tag", K::kPackedAscii, 8),
                                        F("descriptor", K::kPackedAscii, 16),
                                        F("date", K::kDate, 3)};
// Command 11's request: the tag's 8 characters in 6 bytes.
constexpr Field kTag[] = {F("tag", K::kPackedAscii, 8)};
// 32 Latin-1 bytes, used by commands 20, 21 and 22.
constexpr Field kLongTag[] = {F("long_tag", K::kLatin1, 32, R::k6Up)};
// A three-byte unsigned value for commands 16 and 19.
constexpr Field kFinalAssembly[] = {F("final_assembly_number", K::kUnsigned, 3)};

// --- sensor and output information ---------------------------------------------
constexpr Field kTransducer[] = {F("transducer_serial", K::kUnsigned, 3),
                                 Code("transducer_units", T::kUnits),
                                 Float("upper_transducer_limit"), Float("lower_transducer_limit"),
                                 Float("minimum_span")};
// Command 15's reply: 16 bytes for the fields tagged R::kAll, plus distributor_code where R::k5
// holds, or reserved and analog_channel_flags where R::k6Up holds.
constexpr Field kOutputInformation[] = {
    Code("alarm_selection", T::kAlarmSelection),
    Code("transfer_function", T::kTransferFunction),
    Code("range_units", T::kUnits),
    Float("upper_range_value"),
    Float("lower_range_value"),
    Float("pv_damping"),
    Code("write_protect", T::kWriteProtect),
    Code("distributor_code", T::kManufacturer, R::k5),
    F("reserved", K::kUnsigned, 1, R::k6Up),
    Bits("analog_channel_flags", T::kNone, R::k6Up),
};
// Command 34 sends the damping as one float and reads the same layout back.
constexpr Field kDamping[] = {Float("pv_damping")};
// Command 35: a unit code, then the upper and lower range values, 9 bytes.
constexpr Field kRange[] = {Code("range_units", T::kUnits), Float("upper_range_value"),
                            Float("lower_range_value")};
// Command 44: the PV unit code, one byte.
constexpr Field kPvUnits[] = {Code("pv_units", T::kUnits)};
// The counter is tagged R::k7, so in a revision it is skipped for, command 38's request and reply
// are both empty.
constexpr Field kCounter[] = {Dynamic(F("config_change_counter", K::kUnsigned, 2, R::k7))};

// --- command 48 --------------------------------------------------------------------
// HART 6 and 7 send at least the six device-specific bytes; a HART 5 device
// as many bytes as it has (this flowmeter sends four).
constexpr Field kStatusHead[] = {
    Dynamic(Bits("device_specific_status_0")),
    Dynamic(Bits("device_specific_status_1", T::kNone, R::k6Up)),
    Dynamic(Bits("device_specific_status_2", T::kNone, R::k6Up)),
    Dynamic(Bits("device_specific_status_3", T::kNone, R::k6Up)),
    Dynamic(Bits("device_specific_status_4", T::kNone, R::k6Up)),
    Dynamic(Bits("device_specific_status_5", T::kNone, R::k6Up)),
};
// Where R::k5 holds, device-specific statuses 1 to 5 follow the head here, inside the optional
// tail. A short reply therefore decodes as far as its bytes reach: four bytes give the head byte
// and statuses 1 to 3. Each revision places only its own fields, and both the R::k5 and R::k6Up
// sequences end with statuses 6 to 16. Counting head and tail, each sequence comes to 25 bytes.
constexpr Field kStatusTail[] = {
    Dynamic(Bits("device_specific_status_1", T::kNone, R::k5)),
    Dynamic(Bits("device_specific_status_2", T::kNone, R::k5)),
    Dynamic(Bits("device_specific_status_3", T::kNone, R::k5)),
    Dynamic(Bits("device_specific_status_4", T::kNone, R::k5)),
    Dynamic(Bits("device_specific_status_5", T::kNone, R::k5)),
    Dynamic(Bits("operational_mode_0", T::kNone, R::k5)),
    Dynamic(Bits("operational_mode_1", T::kNone, R::k5)),
    Dynamic(Bits("analog_outputs_saturated_0", T::kNone, R::k5)),
    Dynamic(Bits("analog_outputs_saturated_1", T::kNone, R::k5)),
    Dynamic(Bits("analog_outputs_saturated_2", T::kNone, R::k5)),
    Dynamic(Bits("analog_outputs_fixed_0", T::kNone, R::k5)),
    Dynamic(Bits("analog_outputs_fixed_1", T::kNone, R::k5)),
    Dynamic(Bits("analog_outputs_fixed_2", T::kNone, R::k5)),
    Dynamic(Bits("extended_status", T::kExtendedStatus, R::k6Up)),
    Dynamic(F("operating_mode", K::kUnsigned, 1, R::k6Up)),
    Dynamic(Bits("standardized_status_0", T::kStandardized0, R::k6Up)),
    Dynamic(Bits("standardized_status_1", T::kStandardized1, R::k6Up)),
    Dynamic(Bits("analog_channel_saturated", T::kNone, R::k6Up)),
    Dynamic(Bits("standardized_status_2", T::kStandardized2, R::k6Up)),
    Dynamic(Bits("standardized_status_3", T::kStandardized3, R::k6Up)),
    Dynamic(Bits("analog_channel_fixed", T::kNone, R::k6Up)),
    Dynamic(Bits("device_specific_status_6")),
    Dynamic(Bits("device_specific_status_7")),
    Dynamic(Bits("device_specific_status_8")),
    Dynamic(Bits("device_specific_status_9")),
    Dynamic(Bits("device_specific_status_10")),
    Dynamic(Bits("device_specific_status_11")),
    Dynamic(Bits("device_specific_status_12")),
    Dynamic(Bits("device_specific_status_13")),
    Dynamic(Bits("device_specific_status_14")),
    Dynamic(Bits("device_specific_status_15")),
    Dynamic(Bits("device_specific_status_16")),
};

// A layout with no fields, zero bytes; the request of every read.
constexpr DataLayout None() { return {}; }
// A layout of fixed fields only: no group, no group names, min_groups 0 and an empty tail that is
// not optional.
constexpr DataLayout Head(std::span<const Field> head) { return DataLayout{head, {}, {}, 0, {}, false}; }

// Each record gives the command number, its name, its operation and the revisions it exists in,
// then its request and reply layouts. Writes reply with the layout they send. Command 9's request
// and reply share kSlotNames, so request slot g and reply slot g carry the same prefix. Command 48
// has the only optional tail, so it is the only reply that may end part way through its layout.
constexpr CommandRecord kCommands[] = {
    {0, "read_unique_identifier", Operation::kRead, R::kAll, None(), Head(kIdentity)},
    {1, "read_primary_variable", Operation::kRead, R::kAll, None(), Head(kPrimary)},
    {2, "read_loop_current_and_percent_of_range", Operation::kRead, R::kAll, None(),
     Head(kCurrentPercent)},
    {3, "read_dynamic_variables_and_loop_current", Operation::kRead, R::kAll, None(),
     DataLayout{kLoopCurrent, kDynamicVariable, kDynamicNames, 1, {}, false}},
    {6, "write_polling_address", Operation::kWrite, R::kAll, Head(kPolling), Head(kPolling)},
    {7, "read_loop_configuration", Operation::kRead, R::k6Up, None(), Head(kPolling)},
    {8, "read_dynamic_variable_classifications", Operation::kRead, R::k6Up, None(),
     Head(kClassifications)},
    {9, "read_device_variables_with_status", Operation::kRead, R::k6Up,
     DataLayout{{}, kSlotRequest, kSlotNames, 1, {}, false},
     DataLayout{kExtendedStatus, kSlot, kSlotNames, 1, kSlotTime, false}},
    {11, "read_unique_identifier_with_tag", Operation::kCommand, R::kAll, Head(kTag),
     Head(kIdentity)},
    {12, "read_message", Operation::kRead, R::kAll, None(), Head(kMessage)},
    {13, "read_tag_descriptor_date", Operation::kRead, R::kAll, None(), Head(kTagDescriptorDate)},
    {14, "read_primary_variable_transducer_information", Operation::kRead, R::kAll, None(),
     Head(kTransducer)},
    {15, "read_device_information", Operation::kRead, R::kAll, None(), Head(kOutputInformation)},
    {16, "read_final_assembly_number", Operation::kRead, R::kAll, None(), Head(kFinalAssembly)},
    {17, "write_message", Operation::kWrite, R::kAll, Head(kMessage), Head(kMessage)},
    {18, "write_tag_descriptor_date", Operation::kWrite, R::kAll, Head(kTagDescriptorDate),
     Head(kTagDescriptorDate)},
    {19, "write_final_assembly_number", Operation::kWrite, R::kAll, Head(kFinalAssembly),
     Head(kFinalAssembly)},
    {20, "read_long_tag", Operation::kRead, R::k6Up, None(), Head(kLongTag)},
    {21, "read_unique_identifier_with_long_tag", Operation::kCommand, R::k6Up, Head(kLongTag),
     Head(kIdentity)},
    {22, "write_long_tag", Operation::kWrite, R::k6Up, Head(kLongTag), Head(kLongTag)},
    {34, "write_primary_variable_damping", Operation::kWrite, R::kAll, Head(kDamping),
     Head(kDamping)},
    {35, "write_primary_variable_range_values", Operation::kWrite, R::kAll, Head(kRange),
     Head(kRange)},
    {38, "reset_configuration_changed_flag", Operation::kCommand, R::kAll, Head(kCounter),
     Head(kCounter)},
    {44, "write_primary_variable_units", Operation::kWrite, R::kAll, Head(kPvUnits),
     Head(kPvUnits)},
    {48, "read_additional_device_status", Operation::kRead, R::kAll, None(),
     DataLayout{kStatusHead, {}, {}, 0, kStatusTail, true}},
};

// Builds one revision's table at compile time. count runs first as a constant expression to size
// the array; the array is then filled with pointers into kCommands, kept in kCommands' ascending
// order.
template <int Revision>
constexpr auto Select() {
  constexpr auto count = [] {
    std::size_t n = 0;
    for (const CommandRecord& c : kCommands) n += In(c.in, Revision) ? 1 : 0;
    return n;
  }();
  std::array<const CommandRecord*, count> out{};
  std::size_t k = 0;
  for (const CommandRecord& c : kCommands) {
    if (In(c.in, Revision)) out[k++] = &c;
  }
  return out;
}

// Each table points into kCommands, which lives for the whole program, so the spans CommandsOf
// returns never dangle.
constexpr auto kRevision5 = Select<5>();
constexpr auto kRevision6 = Select<6>();
constexpr auto kRevision7 = Select<7>();

}  // namespace

// Each rule pairs two command numbers, the first to be written before the second. The array is
// static, so the returned span stays valid after return.
std::span<const WriteOrder> WriteOrderRules() {
  // PV units (44) before the range values (35): a device converts its range
  // into a new PV unit, so range values written first would be converted.
  static constexpr WriteOrder kRules[] = {{44, 35}};
  return kRules;
}

// Revisions other than 5, 6 and 7 get an empty span, so FindCommand returns nullptr for every
// number in them.
std::span<const CommandRecord* const> CommandsOf(int revision) {
  switch (revision) {
    case 5:
      return kRevision5;
    case 6:
      return kRevision6;
    case 7:
      return kRevision7;
    default:
      return {};
  }
}

// Linear search through the revision's table. It returns nullptr when the table holds no record of
// that number, for instance for command 9 under a revision it was not selected for.
const CommandRecord* FindCommand(int revision, int number) {
  for (const CommandRecord* c : CommandsOf(revision)) {
    if (c->number == number) return c;
  }
  return nullptr;
}

}  // namespace universal
