// Reference-kernel objects of a variable's description: the variable, its
// type descriptor, enumeration entries and the class sets they carry.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/component.h"
#include "kernel/objects_class_sets.h"
#include "kernel/objects_items.h"

namespace kernel {

// One entry of an enumeration. value_ and help_ are optional so that an entry whose setter never
// ran can be told from one set to zero or to an empty text; description_ is a plain string and
// reads as empty when unset. The host reads the description through the traced Description, the
// kernel through description().
class KEnumValue final : public host::EnumValue, public KObject {
 public:
  explicit KEnumValue(const Ptr<Shared>& s) : KObject(s, "EnumValue") {}
  void SetValue(Long value) override { Put("Value", value_, value); }
  std::string Description() override { return TraceGet("Description", description_); }
  void SetDescription(const std::string& text) override { Put("Description", description_, text); }
  void SetHelp(const std::string& text) override { Put("Help", help_, text); }
  std::optional<Long> value() const { return value_; }
  const std::string& description() const { return description_; }
  const std::optional<std::string>& help() const { return help_; }

 private:
  std::optional<Long> value_;
  std::string description_;
  std::optional<std::string> help_;
};

// An output class carries two boolean flags, both false until set, and an optional target that
// stays empty until SetTarget runs.
class KOutputClass final : public host::OutputClass, public KObject {
 public:
  explicit KOutputClass(const Ptr<Shared>& s) : KObject(s, "OutputClass") {}
  void SetFlag(Long index, bool flag) override { PutFlag("Flag", flags_, index, flag); }
  void SetTarget(Long target) override { Put("Target", target_, target); }
  const std::array<bool, 2>& flags() const { return flags_; }
  std::optional<Long> target() const { return target_; }

 private:
  std::array<bool, 2> flags_{};
  std::optional<Long> target_;
};

class KOutputClassList final : public host::OutputClassList, public KObject {
 public:
  explicit KOutputClassList(const Ptr<Shared>& s) : KObject(s, "OutputClassList") {}
  // The call is traced before the append, and the list keeps every class in the order added,
  // duplicates included.
  void Add(const Ptr<host::OutputClass>& output_class) override {
    TraceCall("Add", output_class);
    classes_.push_back(output_class);
  }
  const std::vector<Ptr<host::OutputClass>>& classes() const { return classes_; }

 private:
  std::vector<Ptr<host::OutputClass>> classes_;
};

// A set of sixteen status flags, all false at construction, together with a list of output classes
// that is null until SetOutputClasses runs.
class KStatusClassSet final : public host::StatusClassSet, public KObject {
 public:
  // Sizes both the flag array and the type returned by flags(), so the two stay in step.
  static constexpr int kFlags = 16;
  explicit KStatusClassSet(const Ptr<Shared>& s) : KObject(s, "StatusClassSet") {}
  Ptr<host::OutputClassList> OutputClasses() override {
    return TraceGet("OutputClasses", output_classes_);
  }
  void SetOutputClasses(const Ptr<host::OutputClassList>& list) override {
    Put("OutputClasses", output_classes_, list);
  }
  void SetFlag(Long index, bool flag) override { PutFlag("Flag", flags_, index, flag); }
  const std::array<bool, kFlags>& flags() const { return flags_; }
  const Ptr<host::OutputClassList>& output_classes() const { return output_classes_; }

 private:
  std::array<bool, kFlags> flags_{};
  Ptr<host::OutputClassList> output_classes_;
};

// A bit enumeration entry; value_ holds the bit the entry stands for, which the presentation code
// tests against a value as a mask.
class KBitEnumValue final : public host::BitEnumValue, public KObject {
 public:
  explicit KBitEnumValue(const Ptr<Shared>& s) : KObject(s, "BitEnumValue") {}
  void SetValue(Long bit) override { Put("Value", value_, bit); }
  void SetDescription(const std::string& text) override { Put("Description", description_, text); }
  void SetHelp(const std::string& text) override { Put("Help", help_, text); }
  void SetFunctionalClass(const Ptr<host::VariableClassSet>& classes) override {
    Put("FunctionalClass", functional_class_, classes);
    // Marked separately from the pointer because a setter can be given a null pointer: the flag
    // tells "set to null" from "never set".
    functional_class_set_ = true;
  }
  Ptr<host::StatusClassSet> StatusClasses() override {
    return TraceGet("StatusClasses", status_classes_);
  }
  void SetStatusClasses(const Ptr<host::StatusClassSet>& classes) override {
    Put("StatusClasses", status_classes_, classes);
    status_classes_set_ = true;
  }
  void SetAction(const Ptr<host::ItemRef>& method) override {
    Put("Action", action_, method);
    // Same pairing as the other two references: the flag turns true on any call, whatever pointer
    // was given.
    action_set_ = true;
  }
  std::optional<Long> value() const { return value_; }
  const std::string& description() const { return description_; }
  const std::optional<std::string>& help() const { return help_; }
  // Whether each reference was set at all, and to what.
  bool functional_class_set() const { return functional_class_set_; }
  const Ptr<host::VariableClassSet>& functional_class() const { return functional_class_; }
  bool status_classes_set() const { return status_classes_set_; }
  const Ptr<host::StatusClassSet>& status_classes() const { return status_classes_; }
  bool action_set() const { return action_set_; }
  const Ptr<host::ItemRef>& action() const { return action_; }

 private:
  std::optional<Long> value_;
  std::string description_;
  std::optional<std::string> help_;
  bool functional_class_set_ = false;
  Ptr<host::VariableClassSet> functional_class_;
  bool status_classes_set_ = false;
  Ptr<host::StatusClassSet> status_classes_;
  bool action_set_ = false;
  Ptr<host::ItemRef> action_;
};

class KIndexValueList final : public host::IndexValueList, public KObject {
 public:
  explicit KIndexValueList(const Ptr<Shared>& s) : KObject(s, "IndexValueList") {}
  // Keeps each added value in call order, duplicates included, after tracing the call.
  void Add(const Variant& value) override {
    TraceCall("Add", value);
    values_.push_back(value);
  }
  const std::vector<Variant>& values() const { return values_; }

 private:
  std::vector<Variant> values_;
};

// The type descriptor of a variable: scalar attributes held as optionals (empty until set),
// per-index limits, the entry tables of enumerations and bit enumerations, and references to an
// indexed array and its index values. Host-facing setters and getters trace; the lower-case
// accessors let the kernel and presentation code read what was set.
class KVariableType final : public host::VariableType, public KObject {
 public:
  explicit KVariableType(const Ptr<Shared>& s) : KObject(s, "VariableType") {}
  void SetKind(Long kind) override { Put("Kind", kind_, kind); }
  void SetSize(Integer size) override { Put("Size", size_, size); }
  void SetArithmeticFlag(Integer flag) override { Put("ArithmeticFlag", arithmetic_flag_, flag); }
  // min_ is a map, so each index holds at most one limit and min_values() lists them in index
  // order.
  void SetMinValue(Long index, const Variant& value) override {
    PutAt("MinValue", min_, index, value);
  }
  void SetMaxValue(Long index, const Variant& value) override {
    PutAt("MaxValue", max_, index, value);
  }
  void SetScalingFactor(const Variant& factor) override {
    Put("ScalingFactor", scaling_factor_, factor);
  }
  void SetDisplayFormat(const std::string& format) override {
    Put("DisplayFormat", display_format_, format);
  }
  void SetEditFormat(const std::string& format) override {
    Put("EditFormat", edit_format_, format);
  }
  void SetHighestValue(Long value) override { Put("HighestValue", highest_value_, value); }
  void SetHighestBit(Long bit) override { Put("HighestBit", highest_bit_, bit); }
  // Defined out of line: scans enum_values_ for the given value and returns null when none
  // matches.
  Ptr<host::EnumValue> EnumValue(Long value) override;
  // Traced with its key first, then stored so that enum_values() keeps the order of first
  // insertion; a second call with value 3 changes the entry at 3's old position rather than adding
  // one.
  void SetEnumValue(Long value, const Ptr<host::EnumValue>& entry) override {
    TraceSetAt("EnumValue", value, entry);
    ReplaceOrAppend(enum_values_, value, entry);
  }
  // Bit entries are keyed by bit, in the same manner as SetEnumValue.
  void SetBitEnumValue(Long bit, const Ptr<host::BitEnumValue>& entry) override {
    TraceSetAt("BitEnumValue", bit, entry);
    ReplaceOrAppend(bit_enum_values_, bit, entry);
  }
  Ptr<host::ReferenceArray> IndexedArray() override {
    return TraceGet("IndexedArray", indexed_array_);
  }
  void SetIndexedArray(const Ptr<host::ReferenceArray>& array) override {
    Put("IndexedArray", indexed_array_, array);
  }
  Ptr<host::IndexValueList> IndexValues() override {
    return TraceGet("IndexValues", index_values_);
  }
  void SetIndexValues(const Ptr<host::IndexValueList>& values) override {
    Put("IndexValues", index_values_, values);
  }

  // kind() and display_format() drive how the presentation code shows values: the kind picks
  // enumeration, bit enumeration or integer formatting, and the display format is handed to
  // FormatNumber.
  std::optional<Long> kind() const { return kind_; }
  std::optional<Integer> size() const { return size_; }
  std::optional<Integer> arithmetic_flag() const { return arithmetic_flag_; }
  const std::map<Long, Variant>& min_values() const { return min_; }
  const std::map<Long, Variant>& max_values() const { return max_; }
  const std::optional<Variant>& scaling_factor() const { return scaling_factor_; }
  const std::optional<std::string>& display_format() const { return display_format_; }
  const std::optional<std::string>& edit_format() const { return edit_format_; }
  std::optional<Long> highest_value() const { return highest_value_; }
  std::optional<Long> highest_bit() const { return highest_bit_; }
  // Entries in insertion order; setting a value again replaces its entry in place.
  const std::vector<std::pair<Long, Ptr<host::EnumValue>>>& enum_values() const {
    return enum_values_;
  }
  const std::vector<std::pair<Long, Ptr<host::BitEnumValue>>>& bit_enum_values() const {
    return bit_enum_values_;
  }
  const Ptr<host::ReferenceArray>& indexed_array() const { return indexed_array_; }
  const Ptr<host::IndexValueList>& index_values() const { return index_values_; }

 private:
  std::optional<Long> kind_;
  std::optional<Integer> size_;
  std::optional<Integer> arithmetic_flag_;
  // Ordered maps keyed by index, so listings come sorted by index and each index holds one limit.
  std::map<Long, Variant> min_;
  std::map<Long, Variant> max_;
  std::optional<Variant> scaling_factor_;
  std::optional<std::string> display_format_;
  std::optional<std::string> edit_format_;
  std::optional<Long> highest_value_;
  std::optional<Long> highest_bit_;
  // Vectors of pairs rather than maps, to keep insertion order; lookups are linear, and EnumValue
  // keeps scanning after a match.
  std::vector<std::pair<Long, Ptr<host::EnumValue>>> enum_values_;
  std::vector<std::pair<Long, Ptr<host::BitEnumValue>>> bit_enum_values_;
  Ptr<host::ReferenceArray> indexed_array_;
  Ptr<host::IndexValueList> index_values_;
};

// A registered variable: the KItem base carries its name and reference, the value lives in the
// shared store, and the description attributes are fields here. The host getters Classes, Type and
// Validity call NoteUse before the traced read; the const accessors call Current first.
class KVariable final : public host::Variable, public KItem {
 public:
  static constexpr host::ItemKind kItemKind = host::ItemKind::Variable;
  // A new variable holds a fresh type descriptor and class set, valid, with
  // both handling flags set (the kernel's defaults).
  explicit KVariable(const Ptr<Shared>& s);
  Ptr<host::VariableClassSet> Classes() override {
    NoteUse();
    return TraceGet("Classes", classes_);
  }
  void SetConstantUnit(const std::string& text) override {
    Put("ConstantUnit", constant_unit_, text);
  }
  void SetHelp(const std::string& text) override { Put("Help", help_, text); }
  void SetLabel(const std::string& text) override { Put("Label", label_, text); }
  // Only the list is kept; the two numbers reach TraceCall and are not stored.
  void SetPostEditActions(const Ptr<host::RegistrationList>& methods, Long a, Long b) override {
    TraceCall("SetPostEditActions", methods, a, b);
    post_edit_actions_ = methods;
  }
  void SetPostReadActions(const Ptr<host::RegistrationList>& methods, Long a, Long b) override {
    TraceCall("SetPostReadActions", methods, a, b);
    post_read_actions_ = methods;
  }
  Ptr<host::VariableType> Type() override {
    NoteUse();
    return TraceGet("Type", type_);
  }
  void SetType(const Ptr<host::VariableType>& type) override { Put("Type", type_, type); }
  bool Validity() override {
    NoteUse();
    return TraceGet("Validity", validity_);
  }
  // validity_set_ turns true on any call, even one passing the default true, so the kernel can
  // tell an explicit validity from the constructor's default.
  void SetValidity(bool valid) override {
    Put("Validity", validity_, valid);
    validity_set_ = true;
  }
  // Each call writes one of the two handling flags through PutFlag and marks handling as
  // explicitly set.
  void SetHandling(Long index, bool flag) override {
    PutFlag("Handling", handling_, index, flag);
    handling_set_ = true;
  }
  void Init(const Ptr<host::ItemRef>& ref) override { InitItem(ref); }
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  Variant Value() override;

  // The attributes as described for the current values: a description a
  // changed value made stale is computed again before it is read.
  const Ptr<host::VariableClassSet>& classes() const { return Current(), classes_; }
  // Each accessor uses the comma operator: Current() runs for its effect, its result is dropped,
  // and the member is returned after it, so a reference handed out reflects the description as
  // refreshed.
  const std::optional<std::string>& constant_unit() const { return Current(), constant_unit_; }
  const std::optional<std::string>& help() const { return Current(), help_; }
  const std::optional<std::string>& label() const { return Current(), label_; }
  const Ptr<host::VariableType>& type() const { return Current(), type_; }
  bool validity() const { return Current(), validity_; }
  bool validity_set() const { return Current(), validity_set_; }
  const std::array<bool, 2>& handling() const { return Current(), handling_; }
  bool handling_set() const { return Current(), handling_set_; }
  const Ptr<host::RegistrationList>& post_edit_actions() const {
    return Current(), post_edit_actions_;
  }
  const Ptr<host::RegistrationList>& post_read_actions() const {
    return Current(), post_read_actions_;
  }
  // The value the kernel holds, untraced.
  Variant value() const;
  // Kernel side, before describing the variable again: a fresh type
  // descriptor, so that entries of an earlier description do not remain.
  void FreshType();

 private:
  // Both are created in the constructor, so they are non-null on a new variable until SetType or
  // FreshType replaces type_.
  Ptr<host::VariableClassSet> classes_;
  Ptr<host::VariableType> type_;
  std::optional<std::string> constant_unit_;
  std::optional<std::string> help_;
  std::optional<std::string> label_;
  // Defaults that stand until the description sets them; the _set flags beside them stay false
  // until then.
  bool validity_ = true;
  bool validity_set_ = false;
  std::array<bool, 2> handling_{true, true};
  bool handling_set_ = false;
  // Null until the description registers post-edit or post-read actions.
  Ptr<host::RegistrationList> post_edit_actions_;
  Ptr<host::RegistrationList> post_read_actions_;
};

}  // namespace kernel
