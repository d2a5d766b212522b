// The reference kernel's objects: plain in-memory implementations of every
// host interface. Each keeps what the component sets, readable through
// untraced accessors (lower-case names) for tests and tools, and records every
// call the component makes on it when the recorder is on (trace.h).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/component.h"
#include "host/factory.h"
#include "kernel/dependencies.h"
#include "kernel/trace.h"

namespace kernel {

using host::Integer;
using host::Long;
using host::Ptr;
using host::Variant;

// The current values the kernel holds, by variable name. A variable never set
// reads as Empty; it can be set to Empty, Null or any value.
class ValueStore {
 public:
  Variant Get(const std::string& name) const;
  void Set(const std::string& name, Variant value) { values_[name] = std::move(value); }
  void Clear() { values_.clear(); }

 private:
  std::map<std::string, Variant, std::less<>> values_;
};

// What every object of one kernel shares: the recorder, the values and what
// each description read. It holds no kernel object (only their addresses),
// so objects may keep it without forming cycles.
struct Shared {
  Recorder recorder;
  ValueStore values;
  Dependencies dependencies;
};

// Base of every kernel object: its label (Class#id) and the trace helpers.
class KObject : public virtual host::Object, public std::enable_shared_from_this<KObject> {
 public:
  // `class_name` is a literal: the label is made from it when first asked for.
  KObject(const Ptr<Shared>& shared, std::string_view class_name);
  const std::string& Label() const;

 protected:
  Shared& shared() const { return *shared_; }
  const Ptr<Shared>& shared_ptr() const { return shared_; }
  bool Tracing() const { return shared_->recorder.Recording(); }
  void Emit(std::string text) const;

  template <class T>
  void TraceSet(std::string_view property, const T& value) const {
    if (Tracing()) Emit(std::string(property) + " := " + Arg(value));
  }
  template <class T>
  void TraceSetAt(std::string_view property, Long index, const T& value) const {
    if (Tracing()) Emit(std::string(property) + "(" + std::to_string(index) + ") := " + Arg(value));
  }
  template <class R>
  const R& TraceGet(std::string_view property, const R& result) const {
    if (Tracing()) Emit(std::string(property) + " -> " + Arg(result));
    return result;
  }
  template <class... A>
  void TraceCall(std::string_view method, const A&... args) const {
    if (Tracing()) Emit(std::string(method) + "(" + JoinArgs(args...) + ")");
  }
  template <class R, class... A>
  const R& TraceCallResult(std::string_view method, const R& result, const A&... args) const {
    if (Tracing()) Emit(std::string(method) + "(" + JoinArgs(args...) + ") -> " + Arg(result));
    return result;
  }

  template <class T>
  Ptr<T> Self() {
    return std::dynamic_pointer_cast<T>(shared_from_this());
  }

 public:
  static std::string Arg(const std::string& v) { return Quote(v); }
  static std::string Arg(const char* v) { return Quote(v); }
  static std::string Arg(bool v) { return v ? "True" : "False"; }
  static std::string Arg(Long v) { return std::to_string(v); }
  static std::string Arg(Integer v) { return std::to_string(v); }
  static std::string Arg(host::Byte v) { return std::to_string(v); }
  static std::string Arg(float v) { return DescribeVariant(Variant::FromSingle(v)); }
  static std::string Arg(const Variant& v) { return DescribeVariant(v); }
  template <class T>
  static std::string Arg(const Ptr<T>& v) {
    return DescribeObject(v.get());
  }

 private:
  template <class... A>
  static std::string JoinArgs(const A&... args) {
    std::string out;
    ((out += (out.empty() ? "" : ", ") + Arg(args)), ...);
    return out;
  }

  Ptr<Shared> shared_;
  std::string_view class_name_;
  std::uint64_t id_;
  mutable std::string label_;  // Class#id, made on first use
};

// ---------------------------------------------------------------------------
// References, lists and the generic item view.

class KItemRef final : public host::ItemRef, public KObject {
 public:
  explicit KItemRef(const Ptr<Shared>& s) : KObject(s, "ItemRef") {}
  void Init(const std::string& name, Long kind) override;
  std::string Name() override { return TraceGet("Name", name_); }
  Long Kind() override { return TraceGet("Kind", kind_); }
  const std::string& name() const { return name_; }
  Long kind() const { return kind_; }

 private:
  std::string name_;
  Long kind_ = -1;
};

class KItemRefList final : public host::ItemRefList, public KObject {
 public:
  explicit KItemRefList(const Ptr<Shared>& s) : KObject(s, "ItemRefList") {}
  void Add(const Ptr<host::ItemRef>& ref) override;
  const std::vector<Ptr<host::ItemRef>>& refs() const { return refs_; }

 private:
  std::vector<Ptr<host::ItemRef>> refs_;
};

class KRegistrationList final : public host::RegistrationList, public KObject {
 public:
  explicit KRegistrationList(const Ptr<Shared>& s) : KObject(s, "RegistrationList") {}
  void Add(const Ptr<host::ItemRef>& ref) override;
  const std::vector<Ptr<host::ItemRef>>& refs() const { return refs_; }

 private:
  std::vector<Ptr<host::ItemRef>> refs_;
};

// Name and kind of a reference, read without tracing ("" and -1 for Nothing
// or a foreign object).
std::string RefName(const Ptr<host::ItemRef>& ref);
Long RefKind(const Ptr<host::ItemRef>& ref);

// The generic item view shared by every item class.
class KItem : public host::DDItem, public KObject {
 public:
  KItem(const Ptr<Shared>& s, std::string_view class_name) : KObject(s, class_name) {}
  Ptr<host::ItemRef> Ref() override { return TraceGet("Ref", ref_); }
  Ptr<host::Variable> AsVariable() override;
  Ptr<host::ReferenceArray> AsReferenceArray() override;
  Ptr<host::ItemCollection> AsCollection() override;
  // The reference given at Init.
  const Ptr<host::ItemRef>& ref() const { return ref_; }
  std::string name() const { return RefName(ref_); }

 protected:
  void SetIdentity(const Ptr<host::ItemRef>& ref) { ref_ = ref; }
  Ptr<host::DDItem> ItemView() { return TraceGet("AsItem", Self<host::DDItem>()); }
  // The component reads this item's description while computing another's.
  void NoteUse() const { shared().dependencies.ItemUsed(this); }

 private:
  Ptr<host::ItemRef> ref_;
};

class KItemStore final : public host::ItemStore, public KObject {
 public:
  explicit KItemStore(const Ptr<Shared>& s) : KObject(s, "ItemStore") {}
  void Add(const Ptr<host::DDItem>& item) override;
  const std::vector<Ptr<host::DDItem>>& items() const { return items_; }
  // The registered item of that name (the latest registration wins).
  Ptr<KItem> Find(const std::string& name) const;
  void Clear();

 private:
  std::vector<Ptr<host::DDItem>> items_;
  std::map<std::string, Ptr<KItem>, std::less<>> by_name_;
};

class KDiagnosticList final : public host::DiagnosticList, public KObject {
 public:
  explicit KDiagnosticList(const Ptr<Shared>& s) : KObject(s, "DiagnosticList") {}
  void Add(const std::string& text) override;
  const std::vector<std::string>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------
// Variables.

class KVariableClassSet final : public host::VariableClassSet, public KObject {
 public:
  static constexpr int kFlags = 13;
  explicit KVariableClassSet(const Ptr<Shared>& s) : KObject(s, "VariableClassSet") {}
  void SetFlag(Long index, bool flag) override;
  const std::array<bool, kFlags>& flags() const { return flags_; }
  bool touched() const { return touched_; }

 private:
  std::array<bool, kFlags> flags_{};
  bool touched_ = false;
};

class KEnumValue final : public host::EnumValue, public KObject {
 public:
  explicit KEnumValue(const Ptr<Shared>& s) : KObject(s, "EnumValue") {}
  void SetValue(Long value) override;
  std::string Description() override { return TraceGet("Description", description_); }
  void SetDescription(const std::string& text) override;
  void SetHelp(const std::string& text) override;
  std::optional<Long> value() const { return value_; }
  const std::string& description() const { return description_; }
  const std::optional<std::string>& help() const { return help_; }

 private:
  std::optional<Long> value_;
  std::string description_;
  std::optional<std::string> help_;
};

class KOutputClass final : public host::OutputClass, public KObject {
 public:
  explicit KOutputClass(const Ptr<Shared>& s) : KObject(s, "OutputClass") {}
  void SetFlag(Long index, bool flag) override;
  void SetTarget(Long target) override;
  const std::array<bool, 2>& flags() const { return flags_; }
  std::optional<Long> target() const { return target_; }

 private:
  std::array<bool, 2> flags_{};
  std::optional<Long> target_;
};

class KOutputClassList final : public host::OutputClassList, public KObject {
 public:
  explicit KOutputClassList(const Ptr<Shared>& s) : KObject(s, "OutputClassList") {}
  void Add(const Ptr<host::OutputClass>& output_class) override;
  const std::vector<Ptr<host::OutputClass>>& classes() const { return classes_; }

 private:
  std::vector<Ptr<host::OutputClass>> classes_;
};

class KStatusClassSet final : public host::StatusClassSet, public KObject {
 public:
  static constexpr int kFlags = 16;
  explicit KStatusClassSet(const Ptr<Shared>& s) : KObject(s, "StatusClassSet") {}
  Ptr<host::OutputClassList> OutputClasses() override {
    return TraceGet("OutputClasses", output_classes_);
  }
  void SetOutputClasses(const Ptr<host::OutputClassList>& list) override;
  void SetFlag(Long index, bool flag) override;
  const std::array<bool, kFlags>& flags() const { return flags_; }
  const Ptr<host::OutputClassList>& output_classes() const { return output_classes_; }

 private:
  std::array<bool, kFlags> flags_{};
  Ptr<host::OutputClassList> output_classes_;
};

class KBitEnumValue final : public host::BitEnumValue, public KObject {
 public:
  explicit KBitEnumValue(const Ptr<Shared>& s) : KObject(s, "BitEnumValue") {}
  void SetValue(Long bit) override;
  void SetDescription(const std::string& text) override;
  void SetHelp(const std::string& text) override;
  void SetFunctionalClass(const Ptr<host::VariableClassSet>& classes) override;
  Ptr<host::StatusClassSet> StatusClasses() override {
    return TraceGet("StatusClasses", status_classes_);
  }
  void SetStatusClasses(const Ptr<host::StatusClassSet>& classes) override;
  void SetAction(const Ptr<host::ItemRef>& method) override;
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
  void Add(const Variant& value) override;
  const std::vector<Variant>& values() const { return values_; }

 private:
  std::vector<Variant> values_;
};

class KVariableType final : public host::VariableType, public KObject {
 public:
  explicit KVariableType(const Ptr<Shared>& s) : KObject(s, "VariableType") {}
  void SetKind(Long kind) override;
  void SetSize(Integer size) override;
  void SetArithmeticFlag(Integer flag) override;
  void SetMinValue(Long index, const Variant& value) override;
  void SetMaxValue(Long index, const Variant& value) override;
  void SetScalingFactor(const Variant& factor) override;
  void SetDisplayFormat(const std::string& format) override;
  void SetEditFormat(const std::string& format) override;
  void SetHighestValue(Long value) override;
  void SetHighestBit(Long bit) override;
  Ptr<host::EnumValue> EnumValue(Long value) override;
  void SetEnumValue(Long value, const Ptr<host::EnumValue>& entry) override;
  void SetBitEnumValue(Long bit, const Ptr<host::BitEnumValue>& entry) override;
  Ptr<host::ReferenceArray> IndexedArray() override {
    return TraceGet("IndexedArray", indexed_array_);
  }
  void SetIndexedArray(const Ptr<host::ReferenceArray>& array) override;
  Ptr<host::IndexValueList> IndexValues() override {
    return TraceGet("IndexValues", index_values_);
  }
  void SetIndexValues(const Ptr<host::IndexValueList>& values) override;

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
  std::map<Long, Variant> min_;
  std::map<Long, Variant> max_;
  std::optional<Variant> scaling_factor_;
  std::optional<std::string> display_format_;
  std::optional<std::string> edit_format_;
  std::optional<Long> highest_value_;
  std::optional<Long> highest_bit_;
  std::vector<std::pair<Long, Ptr<host::EnumValue>>> enum_values_;
  std::vector<std::pair<Long, Ptr<host::BitEnumValue>>> bit_enum_values_;
  Ptr<host::ReferenceArray> indexed_array_;
  Ptr<host::IndexValueList> index_values_;
};

class KVariable final : public host::Variable, public KItem {
 public:
  // A new variable holds a fresh type descriptor and class set, valid, with
  // both handling flags set (the kernel's defaults).
  explicit KVariable(const Ptr<Shared>& s);
  Ptr<host::VariableClassSet> Classes() override {
    NoteUse();
    return TraceGet("Classes", classes_);
  }
  void SetConstantUnit(const std::string& text) override;
  void SetHelp(const std::string& text) override;
  void SetLabel(const std::string& text) override;
  void SetPostEditActions(const Ptr<host::RegistrationList>& methods, Long a, Long b) override;
  void SetPostReadActions(const Ptr<host::RegistrationList>& methods, Long a, Long b) override;
  Ptr<host::VariableType> Type() override {
    NoteUse();
    return TraceGet("Type", type_);
  }
  void SetType(const Ptr<host::VariableType>& type) override;
  bool Validity() override {
    NoteUse();
    return TraceGet("Validity", validity_);
  }
  void SetValidity(bool valid) override;
  void SetHandling(Long index, bool flag) override;
  void Init(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  Variant Value() override;

  const Ptr<host::VariableClassSet>& classes() const { return classes_; }
  const std::optional<std::string>& constant_unit() const { return constant_unit_; }
  const std::optional<std::string>& help() const { return help_; }
  const std::optional<std::string>& label() const { return label_; }
  const Ptr<host::VariableType>& type() const { return type_; }
  bool validity() const { return validity_; }
  bool validity_set() const { return validity_set_; }
  const std::array<bool, 2>& handling() const { return handling_; }
  bool handling_set() const { return handling_set_; }
  const Ptr<host::RegistrationList>& post_edit_actions() const { return post_edit_actions_; }
  const Ptr<host::RegistrationList>& post_read_actions() const { return post_read_actions_; }
  // The value the kernel holds, untraced.
  Variant value() const;
  // Kernel side, before describing the variable again: a fresh type
  // descriptor, so that entries of an earlier description do not remain.
  void FreshType();

 private:
  Ptr<host::VariableClassSet> classes_;
  Ptr<host::VariableType> type_;
  std::optional<std::string> constant_unit_;
  std::optional<std::string> help_;
  std::optional<std::string> label_;
  bool validity_ = true;
  bool validity_set_ = false;
  std::array<bool, 2> handling_{true, true};
  bool handling_set_ = false;
  Ptr<host::RegistrationList> post_edit_actions_;
  Ptr<host::RegistrationList> post_read_actions_;
};

// ---------------------------------------------------------------------------
// Commands.

class KDataItem final : public host::DataItem, public KObject {
 public:
  explicit KDataItem(const Ptr<Shared>& s) : KObject(s, "DataItem") {}
  void SetMask(Long mask) override;
  void SetIsIndex(bool flag) override;
  void SetIsInfo(bool flag) override;
  void SetKind(Long kind) override;
  void SetConstant(const Variant& value) override;
  void SetRef(const Ptr<host::ItemRef>& ref) override;
  std::optional<Long> mask() const { return mask_; }
  std::optional<bool> is_index() const { return is_index_; }
  std::optional<bool> is_info() const { return is_info_; }
  std::optional<Long> kind() const { return kind_; }
  const std::optional<Variant>& constant() const { return constant_; }
  bool ref_set() const { return ref_set_; }
  const Ptr<host::ItemRef>& ref() const { return ref_; }

 private:
  std::optional<Long> mask_;
  std::optional<bool> is_index_;
  std::optional<bool> is_info_;
  std::optional<Long> kind_;
  std::optional<Variant> constant_;
  bool ref_set_ = false;
  Ptr<host::ItemRef> ref_;
};

// Before = 1 inserts in front of the first item; anything else appends.
class KDataItemList final : public host::DataItemList, public KObject {
 public:
  explicit KDataItemList(const Ptr<Shared>& s) : KObject(s, "DataItemList") {}
  void Add(const Ptr<host::DataItem>& item, Long before, Long after) override;
  const std::vector<Ptr<host::DataItem>>& items() const { return items_; }

 private:
  std::vector<Ptr<host::DataItem>> items_;
};

class KTransaction final : public host::Transaction, public KObject {
 public:
  explicit KTransaction(const Ptr<Shared>& s) : KObject(s, "Transaction") {}
  void SetNumber(Long number) override;
  Ptr<host::DataItemList> Request() override { return TraceGet("Request", request_); }
  void SetRequest(const Ptr<host::DataItemList>& list) override;
  Ptr<host::DataItemList> Reply() override { return TraceGet("Reply", reply_); }
  void SetReply(const Ptr<host::DataItemList>& list) override;
  std::optional<Long> number() const { return number_; }
  const Ptr<host::DataItemList>& request() const { return request_; }
  const Ptr<host::DataItemList>& reply() const { return reply_; }

 private:
  std::optional<Long> number_;
  Ptr<host::DataItemList> request_;
  Ptr<host::DataItemList> reply_;
};

class KTransactionList final : public host::TransactionList, public KObject {
 public:
  explicit KTransactionList(const Ptr<Shared>& s) : KObject(s, "TransactionList") {}
  void Add(const Ptr<host::Transaction>& transaction) override;
  const std::vector<Ptr<host::Transaction>>& transactions() const { return transactions_; }

 private:
  std::vector<Ptr<host::Transaction>> transactions_;
};

class KResponseCode final : public host::ResponseCode, public KObject {
 public:
  explicit KResponseCode(const Ptr<Shared>& s) : KObject(s, "ResponseCode") {}
  void SetValue(Long value) override;
  void SetDescription(const std::string& text) override;
  void SetHelp(const std::string& text) override;
  void SetType(Long type) override;
  std::optional<Long> value() const { return value_; }
  const std::string& description() const { return description_; }
  const std::optional<std::string>& help() const { return help_; }
  std::optional<Long> type() const { return type_; }

 private:
  std::optional<Long> value_;
  std::string description_;
  std::optional<std::string> help_;
  std::optional<Long> type_;
};

class KResponseCodeList final : public host::ResponseCodeList, public KObject {
 public:
  explicit KResponseCodeList(const Ptr<Shared>& s) : KObject(s, "ResponseCodeList") {}
  void Add(const Ptr<host::ResponseCode>& code) override;
  const std::vector<Ptr<host::ResponseCode>>& codes() const { return codes_; }

 private:
  std::vector<Ptr<host::ResponseCode>> codes_;
};

class KCommand final : public host::Command, public KItem {
 public:
  // A new command holds an empty transaction list.
  explicit KCommand(const Ptr<Shared>& s);
  void SetNumber(Long number) override;
  Ptr<host::TransactionList> Transactions() override {
    return TraceGet("Transactions", transactions_);
  }
  Ptr<host::ResponseCodeList> ResponseCodes() override {
    return TraceGet("ResponseCodes", response_codes_);
  }
  void SetResponseCodes(const Ptr<host::ResponseCodeList>& list) override;
  void Init(const Ptr<host::ItemRef>& ref, Long a, Long b) override;
  void SetOperation(Long operation) override;
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  std::optional<Long> number() const { return number_; }
  std::optional<Long> operation() const { return operation_; }
  // Kernel side, before describing the command again: an empty transaction
  // list (the builder appends its transaction to the one it is given).
  void FreshTransactions();
  const Ptr<host::TransactionList>& transactions() const { return transactions_; }
  const Ptr<host::ResponseCodeList>& response_codes() const { return response_codes_; }

 private:
  std::optional<Long> number_;
  std::optional<Long> operation_;
  Ptr<host::TransactionList> transactions_;
  Ptr<host::ResponseCodeList> response_codes_;
};

// ---------------------------------------------------------------------------
// Reference arrays and collections.

class KArrayElement final : public host::ArrayElement, public KObject {
 public:
  explicit KArrayElement(const Ptr<Shared>& s) : KObject(s, "ArrayElement") {}
  Integer Index() override;
  void SetIndex(Long index) override;
  void SetDescription(const std::string& text) override;
  void SetHelp(const std::string& text) override;
  void SetRef(const Ptr<host::ItemRef>& ref) override;
  std::optional<Long> index() const { return index_; }
  const std::optional<std::string>& description() const { return description_; }
  const std::optional<std::string>& help() const { return help_; }
  bool ref_set() const { return ref_set_; }
  const Ptr<host::ItemRef>& ref() const { return ref_; }

 private:
  std::optional<Long> index_;
  std::optional<std::string> description_;
  std::optional<std::string> help_;
  bool ref_set_ = false;
  Ptr<host::ItemRef> ref_;
};

// Before = 1 inserts in front; anything else appends.
class KArrayElementList final : public host::ArrayElementList, public KObject {
 public:
  explicit KArrayElementList(const Ptr<Shared>& s) : KObject(s, "ArrayElementList") {}
  void Add(const Ptr<host::ArrayElement>& element, Long before, Long after) override;
  Long Count() override;
  Ptr<host::ArrayElement> Item(Long index) override;
  const std::vector<Ptr<host::ArrayElement>>& elements() const { return elements_; }

 private:
  std::vector<Ptr<host::ArrayElement>> elements_;
};

class KReferenceArray final : public host::ReferenceArray, public KItem {
 public:
  // A new array holds an empty element list.
  explicit KReferenceArray(const Ptr<Shared>& s);
  void SetHelp(const std::string& text) override;
  Ptr<host::ArrayElementList> Elements() override { return TraceGet("Elements", elements_); }
  void SetElements(const Ptr<host::ArrayElementList>& list) override;
  void Init(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const std::optional<std::string>& help() const { return help_; }
  const Ptr<host::ArrayElementList>& elements() const { return elements_; }

 private:
  std::optional<std::string> help_;
  Ptr<host::ArrayElementList> elements_;
};

class KCollectionMember final : public host::CollectionMember, public KObject {
 public:
  explicit KCollectionMember(const Ptr<Shared>& s) : KObject(s, "CollectionMember") {}
  void SetName(const std::string& name) override;
  void SetDescription(const std::string& text) override;
  void SetHelp(const std::string& text) override;
  void SetRef(const Ptr<host::ItemRef>& ref) override;
  const std::string& name() const { return name_; }
  const std::optional<std::string>& description() const { return description_; }
  const std::optional<std::string>& help() const { return help_; }
  const Ptr<host::ItemRef>& ref() const { return ref_; }

 private:
  std::string name_;
  std::optional<std::string> description_;
  std::optional<std::string> help_;
  Ptr<host::ItemRef> ref_;
};

class KCollectionMemberList final : public host::CollectionMemberList, public KObject {
 public:
  explicit KCollectionMemberList(const Ptr<Shared>& s) : KObject(s, "CollectionMemberList") {}
  void Add(const Ptr<host::CollectionMember>& member) override;
  const std::vector<Ptr<host::CollectionMember>>& members() const { return members_; }

 private:
  std::vector<Ptr<host::CollectionMember>> members_;
};

class KItemCollection final : public host::ItemCollection, public KItem {
 public:
  explicit KItemCollection(const Ptr<Shared>& s) : KItem(s, "ItemCollection") {}
  Ptr<host::CollectionMemberList> Members() override { return TraceGet("Members", members_); }
  void SetMembers(const Ptr<host::CollectionMemberList>& list) override;
  void SetLabel(const std::string& text) override;
  void SetHelp(const std::string& text) override;
  void Init(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const Ptr<host::CollectionMemberList>& members() const { return members_; }
  const std::optional<std::string>& label() const { return label_; }
  const std::optional<std::string>& help() const { return help_; }

 private:
  Ptr<host::CollectionMemberList> members_;
  std::optional<std::string> label_;
  std::optional<std::string> help_;
};

// ---------------------------------------------------------------------------
// Relations.

class KRefreshRelation final : public host::RefreshRelation, public KItem {
 public:
  explicit KRefreshRelation(const Ptr<Shared>& s) : KItem(s, "RefreshRelation") {}
  Ptr<host::ItemRefList> LeftItems() override { return TraceGet("LeftItems", left_); }
  void SetLeftItems(const Ptr<host::ItemRefList>& list) override;
  Ptr<host::ItemRefList> RightItems() override { return TraceGet("RightItems", right_); }
  void SetRightItems(const Ptr<host::ItemRefList>& list) override;
  void Init(const Ptr<host::ItemRef>& ref, Long a, Long b) override;
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const Ptr<host::ItemRefList>& left_items() const { return left_; }
  const Ptr<host::ItemRefList>& right_items() const { return right_; }

 private:
  Ptr<host::ItemRefList> left_;
  Ptr<host::ItemRefList> right_;
};

class KUnitRelation final : public host::UnitRelation, public KItem {
 public:
  explicit KUnitRelation(const Ptr<Shared>& s) : KItem(s, "UnitRelation") {}
  void SetUnitVariable(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::ItemRefList> DependentItems() override {
    return TraceGet("DependentItems", dependent_);
  }
  void SetDependentItems(const Ptr<host::ItemRefList>& list) override;
  void Init(const Ptr<host::ItemRef>& ref, Long a, Long b) override;
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const Ptr<host::ItemRef>& unit_variable() const { return unit_variable_; }
  const Ptr<host::ItemRefList>& dependent_items() const { return dependent_; }

 private:
  Ptr<host::ItemRef> unit_variable_;
  Ptr<host::ItemRefList> dependent_;
};

// ---------------------------------------------------------------------------
// Menus.

class KMenuItem final : public host::MenuItem, public KObject {
 public:
  explicit KMenuItem(const Ptr<Shared>& s) : KObject(s, "MenuItem") {}
  void SetRef(const Ptr<host::ItemRef>& ref) override;
  void SetQualifier(Long index, bool flag) override;
  bool ref_set() const { return ref_set_; }
  const Ptr<host::ItemRef>& ref() const { return ref_; }
  const std::array<bool, 2>& qualifiers() const { return qualifiers_; }

 private:
  bool ref_set_ = false;
  Ptr<host::ItemRef> ref_;
  std::array<bool, 2> qualifiers_{};
};

// Before = 1 inserts in front; anything else appends.
class KMenuItemList final : public host::MenuItemList, public KObject {
 public:
  explicit KMenuItemList(const Ptr<Shared>& s) : KObject(s, "MenuItemList") {}
  void Add(const Ptr<host::MenuItem>& item, Long before, Long after) override;
  const std::vector<Ptr<host::MenuItem>>& items() const { return items_; }

 private:
  std::vector<Ptr<host::MenuItem>> items_;
};

class KMenu final : public host::Menu, public KItem {
 public:
  explicit KMenu(const Ptr<Shared>& s) : KItem(s, "Menu") {}
  Ptr<host::MenuItemList> Items() override { return TraceGet("Items", items_); }
  void SetItems(const Ptr<host::MenuItemList>& list) override;
  void SetLabel(const std::string& text) override;
  void Init(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const Ptr<host::MenuItemList>& items() const { return items_; }
  const std::optional<std::string>& label() const { return label_; }

 private:
  Ptr<host::MenuItemList> items_;
  std::optional<std::string> label_;
};

// ---------------------------------------------------------------------------
// Methods.

class KMethodClassSet final : public host::MethodClassSet, public KObject {
 public:
  static constexpr int kFlags = 11;
  explicit KMethodClassSet(const Ptr<Shared>& s) : KObject(s, "MethodClassSet") {}
  void SetFlag(Long index, bool flag) override;
  const std::array<bool, kFlags>& flags() const { return flags_; }
  bool touched() const { return touched_; }

 private:
  std::array<bool, kFlags> flags_{};
  bool touched_ = false;
};

class KMethod final : public host::Method, public KItem {
 public:
  // A new method holds a fresh class set and is valid.
  explicit KMethod(const Ptr<Shared>& s);
  Ptr<host::MethodClassSet> Classes() override { return TraceGet("Classes", classes_); }
  void SetLabel(const std::string& text) override;
  void SetHelp(const std::string& text) override;
  bool Validity() override { return TraceGet("Validity", validity_); }
  void SetValidity(bool valid) override;
  void Init(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const Ptr<host::MethodClassSet>& classes() const { return classes_; }
  const std::optional<std::string>& label() const { return label_; }
  const std::optional<std::string>& help() const { return help_; }
  bool validity() const { return validity_; }
  bool validity_set() const { return validity_set_; }

 private:
  Ptr<host::MethodClassSet> classes_;
  std::optional<std::string> label_;
  std::optional<std::string> help_;
  bool validity_ = true;
  bool validity_set_ = false;
};

// A method body's local character array: Size bytes, Text within them.
class KCharArray final : public host::CharArray, public KObject {
 public:
  explicit KCharArray(const Ptr<Shared>& s) : KObject(s, "CharArray") {}
  void SetSize(Long size) override;
  std::string Text() override { return TraceGet("Text", text_); }
  void SetText(const std::string& text) override;
  host::Byte Item(Long index) override;
  Long size() const { return size_; }
  const std::string& text() const { return text_; }
  // Kernel side: writes bytes (status bytes of a reply) from the start.
  void Fill(const std::vector<host::Byte>& bytes);

 private:
  Long size_ = 0;
  std::string text_;
};

// ---------------------------------------------------------------------------
// Factory, component model and kernel.

class KFactory final : public host::ObjectFactory {
 public:
  explicit KFactory(Ptr<Shared> shared) : shared_(std::move(shared)) {}
  Ptr<host::Variable> NewVariable() override { return Make<KVariable>(); }
  Ptr<host::Command> NewCommand() override { return Make<KCommand>(); }
  Ptr<host::Menu> NewMenu() override { return Make<KMenu>(); }
  Ptr<host::Method> NewMethod() override { return Make<KMethod>(); }
  Ptr<host::RefreshRelation> NewRefreshRelation() override { return Make<KRefreshRelation>(); }
  Ptr<host::UnitRelation> NewUnitRelation() override { return Make<KUnitRelation>(); }
  Ptr<host::ReferenceArray> NewReferenceArray() override { return Make<KReferenceArray>(); }
  Ptr<host::ItemCollection> NewItemCollection() override { return Make<KItemCollection>(); }
  Ptr<host::ItemRef> NewItemRef() override { return Make<KItemRef>(); }
  Ptr<host::ItemRefList> NewItemRefList() override { return Make<KItemRefList>(); }
  Ptr<host::RegistrationList> NewRegistrationList() override { return Make<KRegistrationList>(); }
  Ptr<host::VariableType> NewVariableType() override { return Make<KVariableType>(); }
  Ptr<host::EnumValue> NewEnumValue() override { return Make<KEnumValue>(); }
  Ptr<host::BitEnumValue> NewBitEnumValue() override { return Make<KBitEnumValue>(); }
  Ptr<host::StatusClassSet> NewStatusClassSet() override { return Make<KStatusClassSet>(); }
  Ptr<host::OutputClassList> NewOutputClassList() override { return Make<KOutputClassList>(); }
  Ptr<host::OutputClass> NewOutputClass() override { return Make<KOutputClass>(); }
  Ptr<host::IndexValueList> NewIndexValueList() override { return Make<KIndexValueList>(); }
  Ptr<host::Transaction> NewTransaction() override { return Make<KTransaction>(); }
  Ptr<host::DataItemList> NewDataItemList() override { return Make<KDataItemList>(); }
  Ptr<host::DataItem> NewDataItem() override { return Make<KDataItem>(); }
  Ptr<host::ResponseCodeList> NewResponseCodeList() override { return Make<KResponseCodeList>(); }
  Ptr<host::ResponseCode> NewResponseCode() override { return Make<KResponseCode>(); }
  Ptr<host::ArrayElementList> NewArrayElementList() override { return Make<KArrayElementList>(); }
  Ptr<host::ArrayElement> NewArrayElement() override { return Make<KArrayElement>(); }
  Ptr<host::CollectionMemberList> NewCollectionMemberList() override {
    return Make<KCollectionMemberList>();
  }
  Ptr<host::CollectionMember> NewCollectionMember() override { return Make<KCollectionMember>(); }
  Ptr<host::MenuItemList> NewMenuItemList() override { return Make<KMenuItemList>(); }
  Ptr<host::MenuItem> NewMenuItem() override { return Make<KMenuItem>(); }
  Ptr<host::CharArray> NewCharArray() override { return Make<KCharArray>(); }

  // Objects made through the factory since the last reset (the component's
  // own creations; objects the kernel makes for itself are not counted).
  std::uint64_t Created() const { return created_; }
  void ResetCreated() { created_ = 0; }

 private:
  template <class T>
  Ptr<T> Make() {
    auto object = std::make_shared<T>(shared_);
    ++created_;
    if (shared_->recorder.Recording()) shared_->recorder.Record("new " + object->Label());
    return object;
  }

  Ptr<Shared> shared_;
  std::uint64_t created_ = 0;
};

class KComponentModel final : public host::ComponentModel, public KObject {
 public:
  using ContextMaker =
      std::function<Ptr<host::MethodContext>(const Ptr<host::Method>&, const std::string&)>;

  explicit KComponentModel(const Ptr<Shared>& s);
  Ptr<host::ItemStore> Items() override { return TraceGet("Items", items_); }
  Ptr<host::DiagnosticList> Diagnostics() override { return TraceGet("Diagnostics", diagnostics_); }
  Ptr<host::MethodContext> CreateMethodContext(const Ptr<host::Method>& obj,
                                               const std::string& name) override;
  host::ObjectFactory& Factory() override { return factory_; }

  const Ptr<KItemStore>& items() const { return items_; }
  const Ptr<KDiagnosticList>& diagnostics() const { return diagnostics_; }
  KFactory& factory() { return factory_; }
  // Where method contexts come from; without one, CreateMethodContext fails.
  void SetContextMaker(ContextMaker maker) { context_maker_ = std::move(maker); }

 private:
  Ptr<KItemStore> items_;
  Ptr<KDiagnosticList> diagnostics_;
  KFactory factory_;
  ContextMaker context_maker_;
};

// Lookups of registered items. Array elements and collection members are
// answered from the array's or collection's attributes as the attached data
// model computes them at the moment of the lookup (or as they stand when no
// data model is attached). A lookup hook lets tests make the kernel miss an
// element or member, or answer with an item of the wrong kind.
class KKernel final : public host::Kernel, public KObject {
 public:
  // Returns a replacement answer, or nullopt to answer normally.
  using LookupHook = std::function<std::optional<Ptr<host::DDItem>>(const std::string& container,
                                                                    const Variant& key)>;

  KKernel(const Ptr<Shared>& s, Ptr<KComponentModel> model);
  Ptr<host::Variable> GetVariable(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::ReferenceArray> GetReferenceArray(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::ItemCollection> GetCollection(const Ptr<host::ItemRef>& ref) override;
  Ptr<host::DDItem> GetArrayElement(const Ptr<host::ReferenceArray>& array,
                                    const Variant& index) override;
  Ptr<host::DDItem> GetCollectionMember(const Ptr<host::ItemCollection>& collection,
                                        const Variant& name) override;

  void AttachDataModel(Ptr<host::IDDDataModel> data_model) { data_model_ = std::move(data_model); }
  bool data_model_attached() const { return data_model_ != nullptr; }
  void SetLookupHook(LookupHook hook) { hook_ = std::move(hook); }

  // Untraced lookups for the kernel's own use.
  Ptr<KItem> FindItem(const std::string& name) const;
  // Has the attached data model fill `item` when it was never described or
  // a value its last description read has changed since, as a kernel
  // describes an item before handing it out. Nested lookups of an item being
  // described find it as it stands.
  void EnsureDescribed(const Ptr<KItem>& item);
  // Has the attached data model fill `item` now (calls not recorded), and
  // records what the computation read (Dependencies).
  void Describe(const Ptr<KItem>& item);
  // Describes again every variable and method a changed value made stale:
  // their attributes (validity, entries, limits, labels) are the state a
  // user sees. Other stale items are described again when next used.
  void DescribeStaleVariablesAndMethods();
  // Runs the Compute operation of `item`'s class for `name` on `item`, with
  // the calls recorded as the recorder stands.
  void Compute(const Ptr<KItem>& item, std::string name);
  Ptr<host::DDItem> ElementOf(const Ptr<host::ReferenceArray>& array, const Variant& index);
  Ptr<host::DDItem> MemberOf(const Ptr<host::ItemCollection>& collection, const Variant& name);

 private:
  template <class T>
  Ptr<T> Registered(const Ptr<host::ItemRef>& ref, Long kind) const;

  Ptr<KComponentModel> model_;
  Ptr<host::IDDDataModel> data_model_;
  LookupHook hook_;
};

}  // namespace kernel
