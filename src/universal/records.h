// The universal and common-practice commands of HART revisions 5, 6 and 7 as
// records: which fields a command's request and reply data hold, in which
// revision, with which encoding. A host reads a device it has no description
// for through these records; the field encodings are the ones the kernel's
// codec uses for a component's command descriptions (kernel/codec.h).
//
// A data layout is a head (always present), a group repeated a number of
// times the data length decides (command 3's dynamic variables, command 9's
// slots), and a tail (after the repeats; required, or present as far as the
// data reaches when `tail_optional`, as in command 48).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace universal {

// Encodings of a field, numbered as the host interfaces number variable
// kinds, so that the kernel's field codec reads them.
enum class FieldKind : std::int32_t {
  kFloat = 0,        // IEEE 754 single, 4 bytes
  kUnsigned = 3,     // big-endian, `size` bytes
  kEnum = 4,         // a code of `size` bytes, named by its table
  kBits = 5,         // one byte of flags, named by its table
  kLatin1 = 7,       // ISO 8859-1 text of `size` bytes, not packed
  kPackedAscii = 8,  // packed ASCII of `size` characters
  kDate = 11,        // day, month, year - 1900
  kConstant = 100,   // one byte that must hold `constant`
};

// The HART revisions a field or command belongs to, as a bit set.
enum class Revisions : std::uint8_t {
  k5 = 1,
  k6 = 2,
  k5And6 = 3,
  k7 = 4,
  k6Up = 6,
  kAll = 7,
};
constexpr bool In(Revisions set, int revision) {
  return revision >= 5 && revision <= 7 &&
         (static_cast<std::uint8_t>(set) & (1u << (revision - 5))) != 0;
}

// Where a code's or a bit's name comes from. Units, manufacturers and the
// other standard code tables are the common tables the component carries;
// the status bytes are named here.
enum class Table : std::uint8_t {
  kNone,
  kUnits,
  kManufacturer,
  kWriteProtect,
  kTransferFunction,
  kAlarmSelection,
  kPhysicalSignaling,
  kLoopCurrentMode,
  kDeviceProfile,
  kDeviceStatus,
  kExtendedStatus,
  kStandardized0,
  kStandardized1,
  kStandardized2,
  kStandardized3,
  kDeviceFlags,
};

struct Field {
  std::string_view name;
  FieldKind kind;
  std::uint8_t size = 1;  // bytes; characters for packed ASCII
  Revisions in = Revisions::kAll;
  Table table = Table::kNone;
  std::uint8_t mask = 0;      // a bit field; consecutive masked fields share a byte
  std::uint8_t constant = 0;  // kConstant
  // A value the device changes by itself (a measurement, a status, a
  // counter): kept in a configuration but neither compared nor written.
  bool dynamic = false;
};

struct DataLayout {
  std::span<const Field> head;
  std::span<const Field> group;                   // repeated; names get a prefix
  std::span<const std::string_view> group_names;  // prefix of each repetition, at most this many
  int min_groups = 0;
  std::span<const Field> tail;
  bool tail_optional = false;  // fields present as far as the data reaches
};

enum class Operation : std::uint8_t { kRead, kWrite, kCommand };

struct CommandRecord {
  int number;
  std::string_view name;
  Operation operation;
  Revisions in;
  DataLayout request;
  DataLayout reply;
};

// Writes whose order matters: `first` goes before `then` when a download
// sends both (a new PV unit makes a device convert its range values into
// it, so the range values are written after the unit).
struct WriteOrder {
  int first;
  int then;
};
std::span<const WriteOrder> WriteOrderRules();

// The records of one revision's commands in command order (5, 6 or 7);
// empty for any other revision.
std::span<const CommandRecord* const> CommandsOf(int revision);
// The record of `number` in `revision`, or null when that revision has none.
const CommandRecord* FindCommand(int revision, int number);

// Response codes that every command shares.
enum class CodeClass : std::uint8_t { kSuccess, kWarning, kError };
struct ResponseCode {
  std::uint8_t code;
  CodeClass kind;
  std::string_view text;
};
// The common response code, or a "command-specific" entry classed by the
// warning set (8, 14, 24-27, 30, 31, 96-127) for a code it does not name.
ResponseCode CommonResponseCode(std::uint8_t code);

// A named bit of a status byte.
struct BitName {
  std::uint8_t mask;
  std::string_view text;
};
// The bits of a status table (device status, extended status, standardized
// status 0-3, the flags of command 0); empty for a code table.
std::span<const BitName> BitsOf(Table table, int revision);
// Names of the small code tables held here (loop current mode, device
// profile); nothing for the common tables, which the component carries.
std::string_view LocalCodeName(Table table, std::uint32_t code);

}  // namespace universal
