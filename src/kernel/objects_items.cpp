/*
 * Implements tracing setters for item references and the kernel's list objects, untraced readers
 * of a reference's name and kind, and the item store's name index. KItemStore keeps all items, its
 * own items and a name map in step: Add fills all three and Clear empties all three together.
 */
#include "kernel/objects_items.h"

namespace kernel {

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

const std::string& RefNameView(const Ptr<host::ItemRef>& ref) {
  // Static, so the returned reference stays valid when the reference is not one of this kernel's.
  static const std::string kNone;
  const KItemRef* k = Mine<KItemRef>(ref);
  return k != nullptr ? k->name() : kNone;
}

std::string RefName(const Ptr<host::ItemRef>& ref) { return RefNameView(ref); }

Long RefKind(const Ptr<host::ItemRef>& ref) {
  const KItemRef* k = Mine<KItemRef>(ref);
  return k != nullptr ? k->kind() : -1;
}

void KItemStore::Add(const Ptr<host::DDItem>& item) {
  TraceCall("Add", item);
  items_.push_back(item);
  if (auto k = std::dynamic_pointer_cast<KItem>(item)) {
    kernel_items_.push_back(k);
    // Assigning by name replaces an earlier item of the same name, so Find returns the latest
    // registration while kernel_items_ keeps both.
    by_name_[k->name()] = std::move(k);
  }
}

const Ptr<KItem>& KItemStore::Find(std::string_view name) const {
  static const Ptr<KItem> kNone;
  auto it = by_name_.find(name);
  return it == by_name_.end() ? kNone : it->second;
}

void KItemStore::Clear() {
  items_.clear();
  kernel_items_.clear();
  by_name_.clear();
}

void KDiagnosticList::Add(const std::string& text) {
  TraceCall("Add", text);
  lines_.push_back(text);
}

}  // namespace kernel
