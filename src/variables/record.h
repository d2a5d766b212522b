// The variable record: one variable of the description as data, its attribute
// steps in the order the description gives them. One generic builder
// (builder.h) executes a record against the kernel's Variable.
//
// A record reads like its row in the description's tables:
//
//   Var("flow_range2_value",
//       {Validity(kRangeSwitchOn),
//        Label("Range 2|049Endwert 2"),
//        Help("Upper range value of range 2.|049Endwert des Messbereichs 2."),
//        Classes({2}),
//        Type(Float().Display(".5g").Edit(".5g").Min(Int(0)))})
//
// Conditions (eval/condition.h) are named constants so that a variable's
// attribute builder and its validity rule use the very same rule.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "eval/condition.h"
#include "host/kinds.h"
#include "host/object.h"

namespace tvx::variables {

using eval::Condition;
using host::Long;
using host::TypeKind;

// --- enumeration entries --------------------------------------------------

// One enumeration entry. With `copy_from`, the description is taken from the
// entry of the same value of that table variable when the builder runs, and
// the help is "". With `when`, the entry is added only while the condition holds.
struct Entry {
  constexpr Entry() = default;
  constexpr Entry(Long v, std::string_view d, std::string_view h = {})
      : value(v), description(d), help(h) {}

  Long value = 0;
  std::string_view description;
  std::string_view help;
  std::string_view copy_from;
  const Condition* when = nullptr;
};

// An entry whose description is copied from a table variable.
constexpr Entry Copied(Long value, std::string_view table) {
  Entry e(value, {});
  e.copy_from = table;
  return e;
}

// An entry present only while `when` holds.
constexpr Entry EntryIf(const Condition& when, Long value, std::string_view description,
                        std::string_view help = {}) {
  Entry e(value, description, help);
  e.when = &when;
  return e;
}

// Entries for `values`, each copied from `table`.
template <std::size_t N>
constexpr std::array<Entry, N> CopiedAll(std::string_view table, const Long (&values)[N]) {
  std::array<Entry, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = Copied(values[i], table);
  return out;
}

// Output class of a status bit: which outputs, flag 0 (fixed mode) and flag 1
// (value not good).
struct OutputClassSpec {
  Long target = 0;
  bool fixed = false;
  bool not_good = false;
};

// One bit-enumeration entry. Without status classes (`classified` false) the
// entry gets StatusClasses Nothing; with them, the status class flags in the
// order listed and the output classes (possibly none).
struct BitEntry {
  Long bit = 0;
  std::string_view description;
  std::string_view copy_from;
  bool classified = false;
  std::array<std::int8_t, 4> status{};
  std::uint8_t status_count = 0;
  std::array<OutputClassSpec, 1> outputs{};
  std::uint8_t output_count = 0;
};

// A bit with status classes (and at most one output class).
constexpr BitEntry Bit(Long bit, std::string_view description, std::initializer_list<int> status,
                       std::initializer_list<OutputClassSpec> outputs = {}) {
  BitEntry e{};
  e.bit = bit;
  e.description = description;
  e.classified = true;
  for (int s : status) e.status[e.status_count++] = static_cast<std::int8_t>(s);
  for (const OutputClassSpec& o : outputs) e.outputs[e.output_count++] = o;
  return e;
}

// A bit without status classes whose description is copied from a table.
constexpr BitEntry CopiedBit(Long bit, std::string_view table) {
  BitEntry e{};
  e.bit = bit;
  e.copy_from = table;
  return e;
}

// --- type descriptor ------------------------------------------------------

enum class LimitKind : std::uint8_t { None, Integer, Long, Double, NegatedInteger, CopyOf };

// A range limit and the Variant type it is handed over as.
struct Limit {
  LimitKind kind = LimitKind::None;
  double number = 0;
  std::string_view variable;  // CopyOf: the variable whose current value is the limit
};

constexpr Limit Int(int v) { return {LimitKind::Integer, static_cast<double>(v), {}}; }
constexpr Limit LongLimit(Long v) { return {LimitKind::Long, static_cast<double>(v), {}}; }
constexpr Limit Dbl(double v) { return {LimitKind::Double, v, {}}; }
// -1 and -1000 are formed by negating the Integers 1 and 1000.
constexpr Limit NegInt(int v) { return {LimitKind::NegatedInteger, static_cast<double>(v), {}}; }
constexpr Limit CurrentValueOf(std::string_view variable) {
  return {LimitKind::CopyOf, 0, variable};
}

// An attribute value that may depend on a condition: `value` when `when` is
// null or holds, `otherwise` when it does not. The condition is evaluated
// afresh for each attribute.
template <class T>
struct Pick {
  T value{};
  const Condition* when = nullptr;
  T otherwise{};
};

struct TypeSpec {
  TypeKind kind = TypeKind::Float;
  std::int16_t size = 0;           // not set for Float
  Pick<std::string_view> display;  // empty: not given ("%G" stays)
  Pick<std::string_view> edit;
  Pick<Limit> min;
  Pick<Limit> max;
  Long highest = 0;  // Enumerated: HighestValue, BitEnumerated: HighestBit
  std::span<const Entry> entries;
  std::span<const BitEntry> bits;
  std::string_view indexed_array;  // Index

  static constexpr TypeSpec Of(TypeKind kind, std::int16_t size) {
    TypeSpec t;
    t.kind = kind;
    t.size = size;
    return t;
  }

  constexpr TypeSpec Display(std::string_view f) const {
    TypeSpec t = *this;
    t.display.value = f;
    return t;
  }
  constexpr TypeSpec Edit(std::string_view f) const {
    TypeSpec t = *this;
    t.edit.value = f;
    return t;
  }
  constexpr TypeSpec Min(Limit l) const {
    TypeSpec t = *this;
    t.min.value = l;
    return t;
  }
  constexpr TypeSpec Max(Limit l) const {
    TypeSpec t = *this;
    t.max.value = l;
    return t;
  }
  // Attributes chosen by a condition, read once per attribute.
  constexpr TypeSpec DisplayIf(const Condition& when, std::string_view a,
                               std::string_view b) const {
    TypeSpec t = *this;
    t.display.value = a;
    t.display.when = &when;
    t.display.otherwise = b;
    return t;
  }
  constexpr TypeSpec EditIf(const Condition& when, std::string_view a, std::string_view b) const {
    TypeSpec t = *this;
    t.edit.value = a;
    t.edit.when = &when;
    t.edit.otherwise = b;
    return t;
  }
  constexpr TypeSpec MinIf(const Condition& when, Limit a, Limit b) const {
    TypeSpec t = *this;
    t.min.value = a;
    t.min.when = &when;
    t.min.otherwise = b;
    return t;
  }
  constexpr TypeSpec MaxIf(const Condition& when, Limit a, Limit b) const {
    TypeSpec t = *this;
    t.max.value = a;
    t.max.when = &when;
    t.max.otherwise = b;
    return t;
  }
};

// Floating point (4 bytes, no size set).
constexpr TypeSpec Float() { return TypeSpec{}; }
// Signed integer of `size` bytes.
constexpr TypeSpec Signed(std::int16_t size) { return TypeSpec::Of(TypeKind::SignedInteger, size); }
// Unsigned integer of `size` bytes.
constexpr TypeSpec Unsigned(std::int16_t size) {
  return TypeSpec::Of(TypeKind::UnsignedInteger, size);
}
// Enumeration with its HighestValue and entries in listed order.
constexpr TypeSpec Enum(Long highest, std::span<const Entry> entries, std::int16_t size = 1) {
  TypeSpec t = TypeSpec::Of(TypeKind::Enumerated, size);
  t.highest = highest;
  t.entries = entries;
  return t;
}
// Bit enumeration with its HighestBit and bits in listed order.
constexpr TypeSpec BitEnum(Long highest_bit, std::span<const BitEntry> bits) {
  TypeSpec t = TypeSpec::Of(TypeKind::BitEnumerated, 1);
  t.highest = highest_bit;
  t.bits = bits;
  return t;
}
// Index into a reference array.
constexpr TypeSpec Index(std::string_view array) {
  TypeSpec t = TypeSpec::Of(TypeKind::Index, 1);
  t.indexed_array = array;
  return t;
}
// Packed ASCII of `characters` characters.
constexpr TypeSpec PackedAscii(std::int16_t characters) {
  return TypeSpec::Of(TypeKind::PackedAscii, characters);
}
// Date (3 bytes).
constexpr TypeSpec Date() { return TypeSpec::Of(TypeKind::Date, 3); }

// --- handling -------------------------------------------------------------

enum class Access : std::uint8_t { Read, Write, ReadWrite };

// Handling: the flags are cleared, then set for the access that applies.
// With `when`, `then` applies while it holds (or `then_choice`, a further
// choice), `otherwise` when it does not.
struct HandlingSpec {
  Access then = Access::Read;
  const Condition* when = nullptr;
  Access otherwise = Access::Read;
  const HandlingSpec* then_choice = nullptr;
};

// --- steps ----------------------------------------------------------------

enum class StepKind : std::uint8_t {
  Validity,     // Validity := True, then the rule's outcome
  Label,        // Label := text
  LabelChoice,  // Label := "", then text or alternative by the condition
  Help,
  Unit,      // ConstantUnit
  Classes,   // clear the 13 class flags, then set the listed ones
  Handling,  // clear both handling flags, then set the permitted ones
  PostEdit,  // SetPostEditActions(list of methods, 1, 0)
  PostRead,  // SetPostReadActions(list of methods, 1, 0)
  Type,      // the type block
};

// What a step holds besides its type block.
struct StepFields {
  StepKind kind = StepKind::Label;
  std::string_view text;
  std::string_view alternative;
  const Condition* when = nullptr;
  std::array<std::int8_t, 4> classes{};
  std::uint8_t class_count = 0;
  HandlingSpec handling;
  std::array<std::string_view, 2> methods{};
  std::uint8_t method_count = 0;
};

// A step as the tables write it, its type block in place.
struct Step : StepFields {
  TypeSpec type;
};

// A step as the component keeps it: the type block (of the one Type step a
// variable has) kept apart, so that the other steps do not carry its room.
struct PackedStep : StepFields {
  const TypeSpec* type = nullptr;
};

constexpr Step MakeStep(StepKind kind, std::string_view text = {}) {
  Step s;
  s.kind = kind;
  s.text = text;
  return s;
}
constexpr Step Validity(const Condition& rule) {
  Step s = MakeStep(StepKind::Validity);
  s.when = &rule;
  return s;
}
constexpr Step Label(std::string_view text) { return MakeStep(StepKind::Label, text); }
// Label "" first, then `if_true` while `when` holds, else `if_false`.
constexpr Step LabelIf(const Condition& when, std::string_view if_true, std::string_view if_false) {
  Step s = MakeStep(StepKind::LabelChoice, if_true);
  s.alternative = if_false;
  s.when = &when;
  return s;
}
constexpr Step Help(std::string_view text) { return MakeStep(StepKind::Help, text); }
constexpr Step Unit(std::string_view text) { return MakeStep(StepKind::Unit, text); }
constexpr Step Classes(std::initializer_list<int> classes) {
  Step s = MakeStep(StepKind::Classes);
  for (int c : classes) s.classes[s.class_count++] = static_cast<std::int8_t>(c);
  return s;
}
constexpr Step Handling(Access access) {
  Step s = MakeStep(StepKind::Handling);
  s.handling.then = access;
  return s;
}
constexpr Step HandlingIf(const Condition& when, Access then, Access otherwise) {
  Step s = MakeStep(StepKind::Handling);
  s.handling.then = then;
  s.handling.when = &when;
  s.handling.otherwise = otherwise;
  return s;
}
constexpr Step HandlingChoice(const HandlingSpec& spec) {
  Step s = MakeStep(StepKind::Handling);
  s.handling = spec;
  return s;
}
constexpr Step PostEdit(std::initializer_list<std::string_view> methods) {
  Step s = MakeStep(StepKind::PostEdit);
  for (std::string_view m : methods) s.methods[s.method_count++] = m;
  return s;
}
constexpr Step PostRead(std::initializer_list<std::string_view> methods) {
  Step s = MakeStep(StepKind::PostRead);
  for (std::string_view m : methods) s.methods[s.method_count++] = m;
  return s;
}
constexpr Step Type(const TypeSpec& type) {
  Step s = MakeStep(StepKind::Type);
  s.type = type;
  return s;
}

// --- the record -----------------------------------------------------------

// A variable as the tables write it: its name and steps, in room for the
// longest row. Rows are read only while the component is compiled; the
// component keeps each variable's steps packed (VariableRecord).
struct VariableRow {
  static constexpr std::size_t kMaxSteps = 12;

  std::string_view name;
  std::array<Step, kMaxSteps> steps{};
  std::uint8_t step_count = 0;
};

constexpr VariableRow Var(std::string_view name, std::initializer_list<Step> steps) {
  VariableRow r;
  r.name = name;
  if (steps.size() > VariableRow::kMaxSteps) throw "a variable row has more steps than a row holds";
  for (const Step& s : steps) r.steps[r.step_count++] = s;
  return r;
}

// A variable as the builder reads it: its name and exactly the steps it has.
struct VariableRecord {
  std::string_view name;
  std::span<const PackedStep> steps;

  // The validity rule, or null for a variable without one.
  constexpr const Condition* ValidityRule() const {
    for (const PackedStep& s : steps) {
      if (s.kind == StepKind::Validity) return s.when;
    }
    return nullptr;
  }
};

// Shared texts of the description.
inline constexpr std::string_view kOff = "Off|fr|Arrêt|de|Aus|kt|.b.Off.e.";
inline constexpr std::string_view kOn = "On|fr|Marche|de|Ein|kt|.b.On.e.";
inline constexpr std::string_view kYes = "Yes|fr|Oui|de|Ja|kt|.b.Yes.e.";
inline constexpr std::string_view kNo = "No|fr|Non|de|Nein|kt|.b.No.e.";
// The switch entries several variables share: 0 Off, 1 On.
inline constexpr Entry kOffOnEntries[] = {{0, kOff}, {1, kOn}};

}  // namespace tvx::variables
