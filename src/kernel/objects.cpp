/*
 * Implements the kernel's object model: recorded objects that report each setter and getter
 * through a shared recorder, item descriptions (variables, commands, arrays, collections,
 * relations, menus, methods) that the data model fills in through setters, and the kernel that
 * looks items up by reference and resolves array elements and collection members. Every object
 * holds the same Shared state, which supplies its id, the recorder, the value store and the
 * dependency tracker. An item's attributes are computed on demand: the kernel's getters call
 * EnsureDescribed, which runs the data model's Compute for the item unless the tracker already
 * reports it current or in progress. CreateMethodContext throws until method services have been
 * attached to the component model.
 */
#include "kernel/objects.h"

#include <algorithm>

namespace kernel {
namespace {

// Keeps keys unique: an existing key has its entry overwritten in place, keeping its position, and
// only a new key is appended. For example, {(1,a),(3,b)} with key 3 and entry c becomes
// {(1,a),(3,c)}, and key 5 is appended at the end. The scan is linear.
template <class Entry, class Key>
void ReplaceOrAppend(std::vector<std::pair<Key, Entry>>& entries, Key key, Entry entry) {
  for (auto& e : entries) {
    if (e.first == key) {
      e.second = std::move(entry);
      return;
    }
  }
  entries.emplace_back(key, std::move(entry));
}

// Only `before == 1` inserts at the front; any other value, including 0 or 2, appends. For
// example, [x,y] with z placed at 1 becomes [z,x,y], and placed at 0 becomes [x,y,z].
template <class Item>
void Place(std::vector<Item>& items, Item item, Long before) {
  if (before == 1) {
    items.insert(items.begin(), std::move(item));
  } else {
    items.push_back(std::move(item));
  }
}

// The valid range is 0..size-1, and anything else throws an invalid-argument KernelError tagged
// with `where`. For example, size 2 and index 2 gives "flag index 2 out of range 0..1". Callers
// run this check before indexing their fixed flag arrays.
void CheckIndex(Long index, int size, const char* where) {
  if (index < 0 || index >= size) {
    throw host::KernelError(
        host::kErrInvalidArg, where,
        "flag index " + std::to_string(index) + " out of range 0.." + std::to_string(size - 1));
  }
}

}  // namespace

// An unknown name yields an empty Variant, and nothing is inserted into the store.
Variant ValueStore::Get(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? Variant() : it->second;
}

// The id comes from the shared recorder at construction, so ids follow creation order across every
// object that holds the same Shared.
KObject::KObject(const Ptr<Shared>& shared, std::string_view class_name)
    : shared_(shared), class_name_(class_name), id_(shared->recorder.NextId()) {}

// The label is built on the first call and then cached, for example "Variable#7". The cache stays
// valid because the class name and id never change after construction.
const std::string& KObject::Label() const {
  if (label_.empty()) label_ = std::string(class_name_) + "#" + std::to_string(id_);
  return label_;
}

// Recorder lines are prefixed with the object's label, so "Value" from Variable#7 is recorded as
// "Variable#7.Value".
void KObject::Emit(std::string text) const { shared_->recorder.Record(Label() + "." + text); }

// --- references and lists -------------------------------------------------

void KItemRef::Init(const std::string& name, Long kind) {
  TraceCall("Init", name, kind);
  name_ = name;
  kind_ = kind;
}

void KItemRefList::Add(const Ptr<host::ItemRef>& ref) {
  TraceCall("Add", ref);
  refs_.push_back(ref);
}

void KRegistrationList::Add(const Ptr<host::ItemRef>& ref) {
  TraceCall("Add", ref);
  refs_.push_back(ref);
}

// Any reference that is not a KItemRef, including a null one, gives an empty name, which FindItem
// then matches to no item.
std::string RefName(const Ptr<host::ItemRef>& ref) {
  auto* k = dynamic_cast<KItemRef*>(ref.get());
  return k != nullptr ? k->name() : std::string();
}

// A reference that is not a KItemRef gives -1, which matches none of the kinds this file looks up
// (0, 4, 8, 9).
Long RefKind(const Ptr<host::ItemRef>& ref) {
  auto* k = dynamic_cast<KItemRef*>(ref.get());
  return k != nullptr ? k->kind() : -1;
}

Ptr<host::Variable> KItem::AsVariable() { return TraceGet("AsVariable", Self<host::Variable>()); }
Ptr<host::ReferenceArray> KItem::AsReferenceArray() {
  return TraceGet("AsReferenceArray", Self<host::ReferenceArray>());
}
Ptr<host::ItemCollection> KItem::AsCollection() {
  return TraceGet("AsCollection", Self<host::ItemCollection>());
}

// Every item is kept in insertion order, but only KItem instances are indexed by name. A later
// item with the same name takes over the index entry while both stay in `items_`.
void KItemStore::Add(const Ptr<host::DDItem>& item) {
  TraceCall("Add", item);
  items_.push_back(item);
  if (auto k = std::dynamic_pointer_cast<KItem>(item)) by_name_[k->name()] = k;
}

// Returns nullptr for a name that was never indexed.
Ptr<KItem> KItemStore::Find(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

// Both containers are emptied together so the index never points at items that are no longer held.
void KItemStore::Clear() {
  items_.clear();
  by_name_.clear();
}

void KDiagnosticList::Add(const std::string& text) {
  TraceCall("Add", text);
  lines_.push_back(text);
}

// --- variables ------------------------------------------------------------

void KVariableClassSet::SetFlag(Long index, bool flag) {
  // The call is traced before the range check, so an out-of-range index still appears in the
  // record before the throw. `touched_` notes that some flag was set explicitly, even when it was
  // set to false.
  TraceSetAt("Flag", index, flag);
  CheckIndex(index, kFlags, "VariableClassSet.Flag");
  flags_[static_cast<std::size_t>(index)] = flag;
  touched_ = true;
}

void KEnumValue::SetValue(Long value) {
  TraceSet("Value", value);
  value_ = value;
}
void KEnumValue::SetDescription(const std::string& text) {
  TraceSet("Description", text);
  description_ = text;
}
void KEnumValue::SetHelp(const std::string& text) {
  TraceSet("Help", text);
  help_ = text;
}

// An output class has only two flags, at indexes 0 and 1.
void KOutputClass::SetFlag(Long index, bool flag) {
  TraceSetAt("Flag", index, flag);
  CheckIndex(index, 2, "OutputClass.Flag");
  flags_[static_cast<std::size_t>(index)] = flag;
}
void KOutputClass::SetTarget(Long target) {
  TraceSet("Target", target);
  target_ = target;
}

void KOutputClassList::Add(const Ptr<host::OutputClass>& output_class) {
  TraceCall("Add", output_class);
  classes_.push_back(output_class);
}

void KStatusClassSet::SetOutputClasses(const Ptr<host::OutputClassList>& list) {
  TraceSet("OutputClasses", list);
  output_classes_ = list;
}
void KStatusClassSet::SetFlag(Long index, bool flag) {
  TraceSetAt("Flag", index, flag);
  CheckIndex(index, kFlags, "StatusClassSet.Flag");
  flags_[static_cast<std::size_t>(index)] = flag;
}

void KBitEnumValue::SetValue(Long bit) {
  TraceSet("Value", bit);
  value_ = bit;
}
void KBitEnumValue::SetDescription(const std::string& text) {
  TraceSet("Description", text);
  description_ = text;
}
void KBitEnumValue::SetHelp(const std::string& text) {
  TraceSet("Help", text);
  help_ = text;
}
// The `*_set_` flags record that the setter ran, so a null pointer that was set explicitly can be
// told apart from one that was never set.
void KBitEnumValue::SetFunctionalClass(const Ptr<host::VariableClassSet>& classes) {
  TraceSet("FunctionalClass", classes);
  functional_class_set_ = true;
  functional_class_ = classes;
}
void KBitEnumValue::SetStatusClasses(const Ptr<host::StatusClassSet>& classes) {
  TraceSet("StatusClasses", classes);
  status_classes_set_ = true;
  status_classes_ = classes;
}
void KBitEnumValue::SetAction(const Ptr<host::ItemRef>& method) {
  TraceSet("Action", method);
  action_set_ = true;
  action_ = method;
}

void KIndexValueList::Add(const Variant& value) {
  TraceCall("Add", value);
  values_.push_back(value);
}

void KVariableType::SetKind(Long kind) {
  TraceSet("Kind", kind);
  kind_ = kind;
}
void KVariableType::SetSize(Integer size) {
  TraceSet("Size", size);
  size_ = size;
}
void KVariableType::SetArithmeticFlag(Integer flag) {
  TraceSet("ArithmeticFlag", flag);
  arithmetic_flag_ = flag;
}
void KVariableType::SetMinValue(Long index, const Variant& value) {
  TraceSetAt("MinValue", index, value);
  min_[index] = value;
}
void KVariableType::SetMaxValue(Long index, const Variant& value) {
  TraceSetAt("MaxValue", index, value);
  max_[index] = value;
}
void KVariableType::SetScalingFactor(const Variant& factor) {
  TraceSet("ScalingFactor", factor);
  scaling_factor_ = factor;
}
void KVariableType::SetDisplayFormat(const std::string& format) {
  TraceSet("DisplayFormat", format);
  display_format_ = format;
}
void KVariableType::SetEditFormat(const std::string& format) {
  TraceSet("EditFormat", format);
  edit_format_ = format;
}
void KVariableType::SetHighestValue(Long value) {
  TraceSet("HighestValue", value);
  highest_value_ = value;
}
void KVariableType::SetHighestBit(Long bit) {
  TraceSet("HighestBit", bit);
  highest_bit_ = bit;
}
// Scans every entry. Because SetEnumValue keeps values unique, at most one entry matches; the
// result is null when none does.
Ptr<host::EnumValue> KVariableType::EnumValue(Long value) {
  Ptr<host::EnumValue> found;
  for (const auto& [v, entry] : enum_values_) {
    if (v == value) found = entry;
  }
  return TraceCallResult("EnumValue", found, value);
}
// Setting the same value again replaces its entry in place rather than adding a second one.
void KVariableType::SetEnumValue(Long value, const Ptr<host::EnumValue>& entry) {
  TraceSetAt("EnumValue", value, entry);
  ReplaceOrAppend(enum_values_, value, entry);
}
void KVariableType::SetBitEnumValue(Long bit, const Ptr<host::BitEnumValue>& entry) {
  TraceSetAt("BitEnumValue", bit, entry);
  ReplaceOrAppend(bit_enum_values_, bit, entry);
}
void KVariableType::SetIndexedArray(const Ptr<host::ReferenceArray>& array) {
  TraceSet("IndexedArray", array);
  indexed_array_ = array;
}
void KVariableType::SetIndexValues(const Ptr<host::IndexValueList>& values) {
  TraceSet("IndexValues", values);
  index_values_ = values;
}

// Each variable starts with its own class set and type object, both created on the same Shared
// state.
KVariable::KVariable(const Ptr<Shared>& s)
    : KItem(s, "Variable"),
      classes_(std::make_shared<KVariableClassSet>(s)),
      type_(std::make_shared<KVariableType>(s)) {}

void KVariable::SetConstantUnit(const std::string& text) {
  TraceSet("ConstantUnit", text);
  constant_unit_ = text;
}
void KVariable::SetHelp(const std::string& text) {
  TraceSet("Help", text);
  help_ = text;
}
void KVariable::SetLabel(const std::string& text) {
  TraceSet("Label", text);
  label_ = text;
}
void KVariable::SetPostEditActions(const Ptr<host::RegistrationList>& methods, Long a, Long b) {
  TraceCall("SetPostEditActions", methods, a, b);
  post_edit_actions_ = methods;
}
void KVariable::SetPostReadActions(const Ptr<host::RegistrationList>& methods, Long a, Long b) {
  TraceCall("SetPostReadActions", methods, a, b);
  post_read_actions_ = methods;
}
void KVariable::SetType(const Ptr<host::VariableType>& type) {
  TraceSet("Type", type);
  type_ = type;
}
// `validity_set_` separates an explicit false from the default.
void KVariable::SetValidity(bool valid) {
  TraceSet("Validity", valid);
  validity_ = valid;
  validity_set_ = true;
}
// Handling has two slots, 0 and 1, and any other index throws before anything is stored.
void KVariable::SetHandling(Long index, bool flag) {
  TraceSetAt("Handling", index, flag);
  CheckIndex(index, 2, "Variable.Handling");
  handling_[static_cast<std::size_t>(index)] = flag;
  handling_set_ = true;
}
void KVariable::Init(const Ptr<host::ItemRef>& ref) {
  TraceCall("Init", ref);
  SetIdentity(ref);
}
// Swaps in a new, empty type so that limits, enum values and formats from an earlier description
// do not carry over. Describe calls this before recomputing. The swap itself is not traced.
void KVariable::FreshType() { type_ = std::make_shared<KVariableType>(shared_ptr()); }

Variant KVariable::Value() {
  // The read is reported to the shared dependency tracker under the variable's name before the
  // value is returned. `value()` below reads without reporting or tracing.
  shared().dependencies.ValueRead(name());
  return TraceGet("Value", value());
}
Variant KVariable::value() const {
  // A variable with no name reads as an empty Variant without consulting the store; a named one
  // missing from the store also reads as empty.
  const std::string n = name();
  return n.empty() ? Variant() : shared().values.Get(n);
}

// --- commands -------------------------------------------------------------

void KDataItem::SetMask(Long mask) {
  TraceSet("Mask", mask);
  mask_ = mask;
}
void KDataItem::SetIsIndex(bool flag) {
  TraceSet("IsIndex", flag);
  is_index_ = flag;
}
void KDataItem::SetIsInfo(bool flag) {
  TraceSet("IsInfo", flag);
  is_info_ = flag;
}
void KDataItem::SetKind(Long kind) {
  TraceSet("Kind", kind);
  kind_ = kind;
}
void KDataItem::SetConstant(const Variant& value) {
  TraceSet("Constant", value);
  constant_ = value;
}
void KDataItem::SetRef(const Ptr<host::ItemRef>& ref) {
  TraceSet("Ref", ref);
  ref_set_ = true;
  ref_ = ref;
}

void KDataItemList::Add(const Ptr<host::DataItem>& item, Long before, Long after) {
  TraceCall("Add", item, before, after);
  // Only `before == 1` puts the item first; `after` does not affect where it goes.
  Place(items_, item, before);
}

void KTransaction::SetNumber(Long number) {
  TraceSet("Number", number);
  number_ = number;
}
void KTransaction::SetRequest(const Ptr<host::DataItemList>& list) {
  TraceSet("Request", list);
  request_ = list;
}
void KTransaction::SetReply(const Ptr<host::DataItemList>& list) {
  TraceSet("Reply", list);
  reply_ = list;
}

void KTransactionList::Add(const Ptr<host::Transaction>& transaction) {
  TraceCall("Add", transaction);
  transactions_.push_back(transaction);
}

void KResponseCode::SetValue(Long value) {
  TraceSet("Value", value);
  value_ = value;
}
void KResponseCode::SetDescription(const std::string& text) {
  TraceSet("Description", text);
  description_ = text;
}
void KResponseCode::SetHelp(const std::string& text) {
  TraceSet("Help", text);
  help_ = text;
}
void KResponseCode::SetType(Long type) {
  TraceSet("Type", type);
  type_ = type;
}

void KResponseCodeList::Add(const Ptr<host::ResponseCode>& code) {
  TraceCall("Add", code);
  codes_.push_back(code);
}

// Each command starts with its own transaction list.
KCommand::KCommand(const Ptr<Shared>& s)
    : KItem(s, "Command"), transactions_(std::make_shared<KTransactionList>(s)) {}

// Replaces the transaction list so a recompute does not append to transactions left from an
// earlier description. The replacement is not traced.
void KCommand::FreshTransactions() {
  transactions_ = std::make_shared<KTransactionList>(shared_ptr());
}

void KCommand::SetNumber(Long number) {
  TraceSet("Number", number);
  number_ = number;
}
void KCommand::SetResponseCodes(const Ptr<host::ResponseCodeList>& list) {
  TraceSet("ResponseCodes", list);
  response_codes_ = list;
}
void KCommand::Init(const Ptr<host::ItemRef>& ref, Long a, Long b) {
  TraceCall("Init", ref, a, b);
  SetIdentity(ref);
}
void KCommand::SetOperation(Long operation) {
  TraceSet("Operation", operation);
  operation_ = operation;
}

// --- arrays and collections -----------------------------------------------

Integer KArrayElement::Index() {
  // The index is kept as set and read back as a 16-bit Integer.
  const auto index = static_cast<Integer>(index_.value_or(0));
  // An index that was never set reads back as 0. ElementOf matches against the stored Long, not
  // this narrowed value.
  return TraceGet("Index", index);
}
void KArrayElement::SetIndex(Long index) {
  TraceSet("Index", index);
  index_ = index;
}
void KArrayElement::SetDescription(const std::string& text) {
  TraceSet("Description", text);
  description_ = text;
}
void KArrayElement::SetHelp(const std::string& text) {
  TraceSet("Help", text);
  help_ = text;
}
void KArrayElement::SetRef(const Ptr<host::ItemRef>& ref) {
  TraceSet("Ref", ref);
  ref_set_ = true;
  ref_ = ref;
}

void KArrayElementList::Add(const Ptr<host::ArrayElement>& element, Long before, Long after) {
  TraceCall("Add", element, before, after);
  Place(elements_, element, before);
}

Long KArrayElementList::Count() { return TraceGet("Count", static_cast<Long>(elements_.size())); }
Ptr<host::ArrayElement> KArrayElementList::Item(Long index) {
  // Indexes are 0-based; with three elements, index 3 or -1 throws an invalid-argument error
  // naming the index.
  if (index < 0 || static_cast<std::size_t>(index) >= elements_.size()) {
    throw host::KernelError(host::kErrInvalidArg, "ArrayElementList.Item",
                            "index " + std::to_string(index) + " outside the list");
  }
  return TraceCallResult("Item", elements_[static_cast<std::size_t>(index)], index);
}

// Each reference array starts with its own empty element list.
KReferenceArray::KReferenceArray(const Ptr<Shared>& s)
    : KItem(s, "ReferenceArray"), elements_(std::make_shared<KArrayElementList>(s)) {}

void KReferenceArray::SetHelp(const std::string& text) {
  TraceSet("Help", text);
  help_ = text;
}
void KReferenceArray::SetElements(const Ptr<host::ArrayElementList>& list) {
  TraceSet("Elements", list);
  elements_ = list;
}
void KReferenceArray::Init(const Ptr<host::ItemRef>& ref) {
  TraceCall("Init", ref);
  SetIdentity(ref);
}

void KCollectionMember::SetName(const std::string& name) {
  TraceSet("Name", name);
  name_ = name;
}
void KCollectionMember::SetDescription(const std::string& text) {
  TraceSet("Description", text);
  description_ = text;
}
void KCollectionMember::SetHelp(const std::string& text) {
  TraceSet("Help", text);
  help_ = text;
}
void KCollectionMember::SetRef(const Ptr<host::ItemRef>& ref) {
  TraceSet("Ref", ref);
  ref_ = ref;
}

void KCollectionMemberList::Add(const Ptr<host::CollectionMember>& member) {
  TraceCall("Add", member);
  members_.push_back(member);
}

void KItemCollection::SetMembers(const Ptr<host::CollectionMemberList>& list) {
  TraceSet("Members", list);
  members_ = list;
}
void KItemCollection::SetLabel(const std::string& text) {
  TraceSet("Label", text);
  label_ = text;
}
void KItemCollection::SetHelp(const std::string& text) {
  TraceSet("Help", text);
  help_ = text;
}
void KItemCollection::Init(const Ptr<host::ItemRef>& ref) {
  TraceCall("Init", ref);
  SetIdentity(ref);
}

// --- relations ------------------------------------------------------------

void KRefreshRelation::SetLeftItems(const Ptr<host::ItemRefList>& list) {
  TraceSet("LeftItems", list);
  left_ = list;
}
void KRefreshRelation::SetRightItems(const Ptr<host::ItemRefList>& list) {
  TraceSet("RightItems", list);
  right_ = list;
}
void KRefreshRelation::Init(const Ptr<host::ItemRef>& ref, Long a, Long b) {
  TraceCall("Init", ref, a, b);
  SetIdentity(ref);
}

void KUnitRelation::SetUnitVariable(const Ptr<host::ItemRef>& ref) {
  TraceSet("UnitVariable", ref);
  unit_variable_ = ref;
}
void KUnitRelation::SetDependentItems(const Ptr<host::ItemRefList>& list) {
  TraceSet("DependentItems", list);
  dependent_ = list;
}
void KUnitRelation::Init(const Ptr<host::ItemRef>& ref, Long a, Long b) {
  TraceCall("Init", ref, a, b);
  SetIdentity(ref);
}

// --- menus ----------------------------------------------------------------

void KMenuItem::SetRef(const Ptr<host::ItemRef>& ref) {
  TraceSet("Ref", ref);
  ref_set_ = true;
  ref_ = ref;
}
void KMenuItem::SetQualifier(Long index, bool flag) {
  TraceSetAt("Qualifier", index, flag);
  CheckIndex(index, 2, "MenuItem.Qualifier");
  qualifiers_[static_cast<std::size_t>(index)] = flag;
}

void KMenuItemList::Add(const Ptr<host::MenuItem>& item, Long before, Long after) {
  TraceCall("Add", item, before, after);
  Place(items_, item, before);
}

void KMenu::SetItems(const Ptr<host::MenuItemList>& list) {
  TraceSet("Items", list);
  items_ = list;
}
void KMenu::SetLabel(const std::string& text) {
  TraceSet("Label", text);
  label_ = text;
}
void KMenu::Init(const Ptr<host::ItemRef>& ref) {
  TraceCall("Init", ref);
  SetIdentity(ref);
}

// --- methods --------------------------------------------------------------

void KMethodClassSet::SetFlag(Long index, bool flag) {
  TraceSetAt("Flag", index, flag);
  CheckIndex(index, kFlags, "MethodClassSet.Flag");
  flags_[static_cast<std::size_t>(index)] = flag;
  touched_ = true;
}

KMethod::KMethod(const Ptr<Shared>& s)
    : KItem(s, "Method"), classes_(std::make_shared<KMethodClassSet>(s)) {}

void KMethod::SetLabel(const std::string& text) {
  TraceSet("Label", text);
  label_ = text;
}
void KMethod::SetHelp(const std::string& text) {
  TraceSet("Help", text);
  help_ = text;
}
void KMethod::SetValidity(bool valid) {
  TraceSet("Validity", valid);
  validity_ = valid;
  validity_set_ = true;
}
void KMethod::Init(const Ptr<host::ItemRef>& ref) {
  TraceCall("Init", ref);
  SetIdentity(ref);
}

void KCharArray::SetSize(Long size) {
  TraceSet("Size", size);
  // The size is traced before it is validated, so a rejected negative size still shows in the
  // record.
  if (size < 0) {
    throw host::KernelError(host::kErrInvalidArg, "CharArray.Size", "negative size");
  }
  size_ = size;
  // Shrinking cuts existing text to the new size, for example "abcdef" at size 4 becomes "abcd".
  // Growing leaves the text as it is.
  if (text_.size() > static_cast<std::size_t>(size_)) text_.resize(static_cast<std::size_t>(size_));
}
void KCharArray::SetText(const std::string& text) {
  TraceSet("Text", text);
  // Text longer than the array is cut at its size, as a fixed buffer keeps it.
  text_ = text.substr(0, static_cast<std::size_t>(size_));
}
host::Byte KCharArray::Item(Long index) {
  // The bound is the declared size, not the text length.
  if (index < 0 || index >= size_) {
    throw host::KernelError(
        host::kErrInvalidArg, "CharArray.Item",
        "index " + std::to_string(index) + " outside 0.." + std::to_string(size_ - 1));
  }
  const auto i = static_cast<std::size_t>(index);
  // Positions inside the size but past the text read 0. For example, with size 5 and text "ab",
  // index 3 gives 0 and index 5 throws.
  const host::Byte byte = i < text_.size() ? static_cast<host::Byte>(text_[i]) : 0;
  return TraceCallResult("Item", byte, index);
}
// Copies at most `size_` bytes and records no trace. Zero bytes inside the copied range are kept,
// and Item returns them.
void KCharArray::Fill(const std::vector<host::Byte>& bytes) {
  text_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                  bytes.size(), static_cast<std::size_t>(size_))));
}

// --- component model and kernel -------------------------------------------

KComponentModel::KComponentModel(const Ptr<Shared>& s)
    : KObject(s, "ComponentModel"),
      items_(std::make_shared<KItemStore>(s)),
      diagnostics_(std::make_shared<KDiagnosticList>(s)),
      factory_(s) {}

Ptr<host::MethodContext> KComponentModel::CreateMethodContext(const Ptr<host::Method>& obj,
                                                              const std::string& name) {
  TraceCall("CreateMethodContext", obj, name);
  // The trace is recorded before this check, so a call made without attached services is still
  // logged before the invalid-call error.
  if (!context_maker_) {
    throw host::KernelError(host::kErrInvalidCall, "ComponentModel.CreateMethodContext",
                            "no method services are attached to this kernel");
  }
  return context_maker_(obj, name);
}

KKernel::KKernel(const Ptr<Shared>& s, Ptr<KComponentModel> model)
    : KObject(s, "Kernel"), model_(std::move(model)) {}

// Looks the name up in the model's item store; nullptr when the name is unknown.
Ptr<KItem> KKernel::FindItem(const std::string& name) const { return model_->items()->Find(name); }

template <class T>
Ptr<T> KKernel::Registered(const Ptr<host::ItemRef>& ref, Long kind) const {
  // Yields null when the reference is missing, its kind differs from `kind`, its name is unknown,
  // or the named item is of another class. A kind mismatch therefore never returns a wrongly typed
  // item.
  if (!ref || RefKind(ref) != kind) return nullptr;
  return std::dynamic_pointer_cast<T>(FindItem(RefName(ref)));
}

Ptr<host::Variable> KKernel::GetVariable(const Ptr<host::ItemRef>& ref) {
  // Unlike the array and collection getters, this one records no item use; a variable's reads are
  // reported by its Value().
  auto variable = Registered<KVariable>(ref, 0);
  EnsureDescribed(variable);
  return TraceCallResult("GetVariable", Ptr<host::Variable>(variable), ref);
}

Ptr<host::ReferenceArray> KKernel::GetReferenceArray(const Ptr<host::ItemRef>& ref) {
  auto array = Registered<KReferenceArray>(ref, 8);
  EnsureDescribed(array);
  // The use is recorded after describing, so the tracker sees the array in whatever state its
  // computation left it.
  shared().dependencies.ItemUsed(array.get());
  return TraceCallResult("GetReferenceArray", Ptr<host::ReferenceArray>(array), ref);
}

Ptr<host::ItemCollection> KKernel::GetCollection(const Ptr<host::ItemRef>& ref) {
  auto collection = Registered<KItemCollection>(ref, 9);
  EnsureDescribed(collection);
  shared().dependencies.ItemUsed(collection.get());
  return TraceCallResult("GetCollection", Ptr<host::ItemCollection>(collection), ref);
}

void KKernel::EnsureDescribed(const Ptr<KItem>& item) {
  // Nothing is computed until a data model is set.
  if (!item || !data_model_) return;
  const Dependencies::State state = shared().dependencies.StateOf(item.get());
  // Skipping kComputing keeps an item whose own computation asks for it, directly or through other
  // items, from being described again while that computation is still running.
  if (state == Dependencies::State::kCurrent || state == Dependencies::State::kComputing) return;
  Describe(item);
}

void KKernel::Describe(const Ptr<KItem>& item) {
  if (!item || !data_model_) return;
  // The fresh type or transaction list makes the compute start from empty attributes.
  if (auto kv = std::dynamic_pointer_cast<KVariable>(item)) kv->FreshType();
  if (auto kc = std::dynamic_pointer_cast<KCommand>(item)) kc->FreshTransactions();
  // The recorder pause and the dependency scope for the item are scoped objects, so both end when
  // Compute returns or throws.
  Recorder::Pause pause(shared().recorder);
  Dependencies::Scope scope(shared().dependencies, item.get());
  Compute(item, item->name());
}

void KKernel::DescribeStaleVariablesAndMethods() {
  // The list is copied because Describe changes the tracker's stale set while this loop runs.
  const std::vector<KItem*> stale_items = shared().dependencies.Stale();  // Describe changes it
  for (KItem* stale : stale_items) {
    const Long kind = RefKind(stale->ref());
    // Only items of kinds 0 and 4 are described here, and the state is checked again because
    // describing an earlier item may already have brought this one up to date.
    if ((kind != 0 && kind != 4) ||
        shared().dependencies.StateOf(stale) != Dependencies::State::kStale) {
      continue;
    }
    // Requires the item to be owned by a shared_ptr, since the shared pointer is recovered through
    // shared_from_this.
    Describe(std::dynamic_pointer_cast<KItem>(stale->shared_from_this()));
  }
}

void KKernel::Compute(const Ptr<KItem>& item, std::string name) {
  if (!item || !data_model_) return;
  const Ptr<host::Kernel> self = Self<host::Kernel>();
  // Dispatches on the first interface in this order that the item implements; an item matching
  // none is left unchanged.
  if (auto v = std::dynamic_pointer_cast<host::Variable>(item)) {
    data_model_->ComputeVarAttrs(self, model_, name, v);
  } else if (auto a = std::dynamic_pointer_cast<host::ReferenceArray>(item)) {
    data_model_->ComputeArrayAttrs(self, model_, name, a);
  } else if (auto c = std::dynamic_pointer_cast<host::ItemCollection>(item)) {
    data_model_->ComputeCollectionAttrs(self, model_, name, c);
  } else if (auto cmd = std::dynamic_pointer_cast<host::Command>(item)) {
    data_model_->ComputeCmdAttrs(self, model_, name, cmd);
  } else if (auto m = std::dynamic_pointer_cast<host::Menu>(item)) {
    data_model_->ComputeMenuAttrs(self, model_, name, m);
  } else if (auto me = std::dynamic_pointer_cast<host::Method>(item)) {
    data_model_->ComputeMethodAttrs(self, model_, name, me);
  } else if (auto r = std::dynamic_pointer_cast<host::RefreshRelation>(item)) {
    data_model_->ComputeRefreshSpecifier(self, model_, name, r);
  } else if (auto u = std::dynamic_pointer_cast<host::UnitRelation>(item)) {
    data_model_->ComputeUnitSpecifier(self, model_, name, u);
  }
}

Ptr<host::DDItem> KKernel::GetArrayElement(const Ptr<host::ReferenceArray>& array,
                                           const Variant& index) {
  Ptr<host::DDItem> element = ElementOf(array, index);
  return TraceCallResult("GetArrayElement", element, array, index);
}

Ptr<host::DDItem> KKernel::GetCollectionMember(const Ptr<host::ItemCollection>& collection,
                                               const Variant& name) {
  Ptr<host::DDItem> member = MemberOf(collection, name);
  return TraceCallResult("GetCollectionMember", member, collection, name);
}

Ptr<host::DDItem> KKernel::ElementOf(const Ptr<host::ReferenceArray>& array, const Variant& index) {
  auto* k = dynamic_cast<KReferenceArray*>(array.get());
  if (k == nullptr) return nullptr;
  // A hook that answers, even with a null item, decides the result before any describing or use
  // tracking takes place.
  if (hook_) {
    if (auto answer = hook_(k->name(), index)) return *answer;
  }
  EnsureDescribed(std::dynamic_pointer_cast<KItem>(array));
  shared().dependencies.ItemUsed(k);
  std::optional<double> wanted;
  try {
    // A Variant that cannot convert throws, which is turned into "no element" instead of passing
    // the error to the caller.
    wanted = index.ToNumber();
  } catch (const host::KernelError&) {
    return nullptr;  // an index that is no number selects no element
  }
  auto* list = dynamic_cast<KArrayElementList*>(k->elements().get());
  if (!wanted || list == nullptr) return nullptr;
  // Elements are tried in list order and the first match wins, so an element placed at the front
  // shadows a later one with the same index. Elements without an index never match. Comparison is
  // numeric: an index of 2.0 matches element 2, while 2.5 matches none.
  for (const auto& e : list->elements()) {
    auto* element = dynamic_cast<KArrayElement*>(e.get());
    if (element != nullptr && element->index() &&
        static_cast<double>(*element->index()) == *wanted) {
      // Returns the item the element refers to, or nullptr when that name is not in the store.
      return FindItem(RefName(element->ref()));
    }
  }
  return nullptr;
}

Ptr<host::DDItem> KKernel::MemberOf(const Ptr<host::ItemCollection>& collection,
                                    const Variant& name) {
  auto* k = dynamic_cast<KItemCollection*>(collection.get());
  if (k == nullptr) return nullptr;
  // As in ElementOf, a hook answer is returned before the collection is described or its use
  // recorded.
  if (hook_) {
    if (auto answer = hook_(k->name(), name)) return *answer;
  }
  EnsureDescribed(std::dynamic_pointer_cast<KItem>(collection));
  shared().dependencies.ItemUsed(k);
  auto* list = dynamic_cast<KCollectionMemberList*>(k->members().get());
  // Only String Variants can name a member; a number such as 3 selects nothing.
  if (list == nullptr || name.GetType() != Variant::Type::String) return nullptr;
  for (const auto& m : list->members()) {
    auto* member = dynamic_cast<KCollectionMember*>(m.get());
    // The name must match exactly, including case, and the first matching member in list order
    // wins.
    if (member != nullptr && member->name() == name.AsString()) {
      return FindItem(RefName(member->ref()));
    }
  }
  return nullptr;
}

}  // namespace kernel
