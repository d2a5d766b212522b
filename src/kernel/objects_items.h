// Reference-kernel objects every item uses: item references, reference
// lists, the generic item view, the item store and the diagnostic list.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/component.h"
#include "kernel/objects_base.h"
#include "kernel/string_hash.h"

namespace kernel {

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
// The name as the reference holds it, without a copy.
const std::string& RefNameView(const Ptr<host::ItemRef>& ref);

// The generic item view shared by every item class. `kind` says which item
// class the object is, so that the kernel tells them apart without casts.
class KItem : public host::DDItem, public KObject {
 public:
  KItem(const Ptr<Shared>& s, std::string_view class_name, host::ItemKind kind)
      : KObject(s, class_name), item_kind_(kind) {}
  Ptr<host::ItemRef> Ref() override { return TraceGet("Ref", ref_); }
  Ptr<host::Variable> AsVariable() override;
  Ptr<host::ReferenceArray> AsReferenceArray() override;
  Ptr<host::ItemCollection> AsCollection() override;
  // The reference given at Init.
  const Ptr<host::ItemRef>& ref() const { return ref_; }
  std::string name() const { return RefName(ref_); }
  host::ItemKind item_kind() const { return item_kind_; }
  // This item as its class, when it is one (T is a final item class).
  template <class T>
  Ptr<T> As() {
    if (item_kind_ != T::kItemKind) return nullptr;
    return std::static_pointer_cast<T>(shared_from_this());
  }

 protected:
  void SetIdentity(const Ptr<host::ItemRef>& ref) { ref_ = ref; }
  // Init: records the call and keeps the reference.
  template <class... A>
  void InitItem(const Ptr<host::ItemRef>& ref, const A&... more) {
    TraceCall("Init", ref, more...);
    SetIdentity(ref);
  }
  Ptr<host::DDItem> ItemView() {
    return TraceGet("AsItem", Ptr<host::DDItem>(std::static_pointer_cast<KItem>(shared_from_this())));
  }
  // Before the description is read: a stale one is computed again first
  // (every reader of a variable's or method's attributes goes through this).
  void Current() const { shared().dependencies.MakeCurrent(*this); }
  // The component reads this item's description while computing another's.
  void NoteUse() const {
    Current();
    shared().dependencies.ItemUsed(this);
  }

 private:
  host::ItemKind item_kind_;
  Ptr<host::ItemRef> ref_;
};

class KItemStore final : public host::ItemStore, public KObject {
 public:
  explicit KItemStore(const Ptr<Shared>& s) : KObject(s, "ItemStore") {}
  void Add(const Ptr<host::DDItem>& item) override;
  const std::vector<Ptr<host::DDItem>>& items() const { return items_; }
  // The kernel's own items in registration order (foreign objects left out).
  const std::vector<Ptr<KItem>>& kernel_items() const { return kernel_items_; }
  // The registered item of that name (the latest registration wins).
  const Ptr<KItem>& Find(std::string_view name) const;
  void Clear();

 private:
  std::vector<Ptr<host::DDItem>> items_;
  std::vector<Ptr<KItem>> kernel_items_;
  StringMap<Ptr<KItem>> by_name_;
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

}  // namespace kernel
