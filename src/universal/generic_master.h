// A HART master for a device the host has no description for: it identifies
// the device with command 0, picks the universal-command records of the
// revision the reply names, builds the long address the way that revision
// does, and reads and writes what the universal commands carry. Device-
// specific commands (128 and up) are refused before anything is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernel/master.h"
#include "protocol/frame_exchange.h"
#include "universal/codec.h"

namespace universal {

// Names of codes of the common tables (units, manufacturers, ...); the host
// gives them from the tables its description carries.
class CodeNames {
 public:
  virtual ~CodeNames() = default;
  // The name of `code` in `table`, or "" when the table has no such entry.
  virtual std::string Name(Table table, std::uint32_t code) const = 0;
};

struct GenericIdentity {
  int universal_revision = 0;
  std::uint16_t manufacturer = 0;  // HART 7: the 16-bit code of bytes 17-18
  std::uint16_t device_type = 0;   // HART 7: the expanded device type
  std::uint32_t device_id = 0;
  int device_revision = 0;
  hart::Address address;  // the long address, built as the revision builds it
};

// The long address of a device from its command 0 reply values: HART 5 and
// 6 from the manufacturer code and device type, HART 7 from the expanded
// device type (its 14 low bits).
hart::Address LongAddress(int revision, const Values& identity);

// The identity a command 0 (11, 21) reply carries, decoded by the revision
// its byte 4 names. Throws hart::FrameError for a reply too short for that
// revision, or MasterError for a revision other than 5, 6 or 7.
GenericIdentity IdentityOf(std::span<const std::uint8_t> reply_data, Values* values = nullptr);

struct GenericResult {
  int number = 0;
  std::string command;
  bool answered = false;
  std::uint8_t response_code = 0;
  std::uint8_t device_status = 0;
  std::string response_text;
  Values values;
  std::size_t extra_bytes = 0;
  bool Ok() const;  // answered, no communication error, not an error code
};

// The result as the description's master reports one (kernel::CommandResult),
// for what records and reports both kinds of writes alike.
kernel::CommandResult ToCommandResult(const GenericResult& result);

class GenericMaster {
 public:
  // `names` may be null (codes are then shown as numbers, and a written unit
  // code is not checked against the units table).
  GenericMaster(hart::FrameExchange& link, const CodeNames* names = nullptr);

  // Command 0 to `target` (a polling address, or a unique address a
  // selector resolved to), then the device's unique address from then on.
  const GenericIdentity& Identify(const hart::Address& target);
  // Command 0 to the device's unique address once it is known, else to the
  // link's target (polling address 0 when the link names none).
  const GenericIdentity& Identify() { return Identify(target_); }
  const std::optional<GenericIdentity>& identity() const { return identity_; }
  int revision() const { return identity_ ? identity_->universal_revision : 0; }

  // Sends command `number` of the device's revision; request fields from
  // `value_of` (current values when null), with `groups` repetitions of a
  // repeated request group. The reply's values become current values.
  // Throws kernel::MasterError for a command the revision has no record of
  // (saying that a device-specific one has no description in generic mode)
  // and for a reply that cannot be decoded.
  GenericResult Execute(int number, const ValueOf& value_of = nullptr, int groups = 0);

  struct UploadReport {
    int commands = 0;
    int failed = 0;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
  };
  // Identifies the device and runs every read command of its revision
  // (command 9 for the dynamic variables command 3 reported).
  UploadReport Upload();

  // Reads `variable` with the first read command that carries it.
  GenericResult Read(const std::string& variable);
  // Checks and writes `variable` with the write command that carries it; the
  // command's other fields take their current values (read first when they
  // have none). Afterwards the read command carrying it reads it back. A new
  // polling address is the one a later Identify polls.
  GenericResult Write(const std::string& variable, const host::Variant& value);
  // The checks Write makes before sending anything: a value this revision
  // carries, a command that writes it, the value's type, range and table,
  // and that it encodes. Throws kernel::MasterError (kValueRefused).
  void CheckWrite(const std::string& variable, const host::Variant& value) const;
  // The command that writes `variable`, or null when none does.
  const CommandRecord* WriteCommandFor(const std::string& variable) const;
  // Takes `value` as the current value of `variable` without sending it (a
  // plan's checks, or another field a write command carries along).
  void SetValue(const std::string& variable, const host::Variant& value);
  void SetValues(std::map<std::string, host::Variant> values) { values_ = std::move(values); }
  // Whether the device changes `variable` by itself (a measurement, a
  // status, a counter; the status byte of every reply too).
  bool Dynamic(const std::string& variable) const;

  const std::map<std::string, host::Variant>& values() const { return values_; }
  host::Variant Value(const std::string& name) const;
  // The field a variable of this revision is, or null.
  const Field* FieldOf(const std::string& variable) const;
  // A value as text: code names, bit names, numbers, texts.
  std::string Text(const std::string& variable) const;
  // The unit shown with a value ("" when it has none).
  std::string UnitOf(const std::string& variable) const;
  const CodeNames* names() const { return names_; }

 private:
  const CommandRecord* Record(int number) const;
  const CommandRecord* Carrier(const std::string& variable, Operation operation) const;
  void Check(const Field& field, const std::string& variable, const host::Variant& value) const;

  hart::FrameExchange& link_;
  const CodeNames* names_;
  std::optional<GenericIdentity> identity_;
  hart::Address target_;
  std::map<std::string, host::Variant> values_;
  std::map<std::string, const Field*> fields_;
};

}  // namespace universal
