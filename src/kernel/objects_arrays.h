// Reference-kernel objects of reference arrays and item collections: the
// array or collection, and its elements or members.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/component.h"
#include "kernel/objects_items.h"

namespace kernel {

// An element of a reference array. Each setter records the call and then keeps the value. The
// optional fields stay empty until their setter runs, so the untraced accessors show which
// properties the component touched.
class KArrayElement final : public host::ArrayElement, public KObject {
 public:
  explicit KArrayElement(const Ptr<Shared>& s) : KObject(s, "ArrayElement") {}
  // Returns the kept index as an Integer, or 0 when SetIndex was never called.
  Integer Index() override;
  void SetIndex(Long index) override { Put("Index", index_, index); }
  void SetDescription(const std::string& text) override { Put("Description", description_, text); }
  void SetHelp(const std::string& text) override { Put("Help", help_, text); }
  void SetRef(const Ptr<host::ItemRef>& ref) override {
    Put("Ref", ref_, ref);
    // The flag tells a null reference the component passed on purpose apart from no SetRef call at
    // all.
    ref_set_ = true;
  }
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
  // Only `before` decides the position, through Place. For example, adding A, then B with before =
  // 1, then C with before = 0 leaves [B, A, C].
  void Add(const Ptr<host::ArrayElement>& element, Long before, Long after) override {
    TraceCall("Add", element, before, after);
    Place(elements_, element, before);
  }
  Long Count() override { return TraceGet("Count", static_cast<Long>(elements_.size())); }
  // Takes a zero-based index and throws an invalid-argument KernelError for any index below 0 or
  // at or past Count.
  Ptr<host::ArrayElement> Item(Long index) override;
  const std::vector<Ptr<host::ArrayElement>>& elements() const { return elements_; }

 private:
  std::vector<Ptr<host::ArrayElement>> elements_;
};

// A reference-array item. KItem supplies the item kind, Init and the item view; this class adds
// help text and the element list.
class KReferenceArray final : public host::ReferenceArray, public KItem {
 public:
  static constexpr host::ItemKind kItemKind = host::ItemKind::ReferenceArray;
  // A new array holds an empty element list.
  explicit KReferenceArray(const Ptr<Shared>& s)
      : KItem(s, "ReferenceArray", kItemKind),
        elements_(std::make_shared<KArrayElementList>(s)) {}
  void SetHelp(const std::string& text) override { Put("Help", help_, text); }
  // Returns the list the constructor made unless SetElements has replaced it, and the component
  // adds elements to that list directly.
  Ptr<host::ArrayElementList> Elements() override { return TraceGet("Elements", elements_); }
  void SetElements(const Ptr<host::ArrayElementList>& list) override {
    // Replacing the list drops the link to the old one, so elements added to it earlier no longer
    // show through elements().
    Put("Elements", elements_, list);
  }
  void Init(const Ptr<host::ItemRef>& ref) override { InitItem(ref); }
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const std::optional<std::string>& help() const { return help_; }
  const Ptr<host::ArrayElementList>& elements() const { return elements_; }

 private:
  std::optional<std::string> help_;
  Ptr<host::ArrayElementList> elements_;
};

// A named member of a collection. name_ is a plain string, so an unset name reads as empty rather
// than absent, unlike the optional texts.
class KCollectionMember final : public host::CollectionMember, public KObject {
 public:
  explicit KCollectionMember(const Ptr<Shared>& s) : KObject(s, "CollectionMember") {}
  void SetName(const std::string& name) override { Put("Name", name_, name); }
  void SetDescription(const std::string& text) override { Put("Description", description_, text); }
  void SetHelp(const std::string& text) override { Put("Help", help_, text); }
  void SetRef(const Ptr<host::ItemRef>& ref) override { Put("Ref", ref_, ref); }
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
  // Members are appended in call order, and duplicates are kept.
  void Add(const Ptr<host::CollectionMember>& member) override {
    TraceCall("Add", member);
    members_.push_back(member);
  }
  const std::vector<Ptr<host::CollectionMember>>& members() const { return members_; }

 private:
  std::vector<Ptr<host::CollectionMember>> members_;
};

// Unlike a reference array, a collection starts with no member list: Members() returns null until
// SetMembers gives it one.
class KItemCollection final : public host::ItemCollection, public KItem {
 public:
  static constexpr host::ItemKind kItemKind = host::ItemKind::Collection;
  explicit KItemCollection(const Ptr<Shared>& s) : KItem(s, "ItemCollection", kItemKind) {}
  Ptr<host::CollectionMemberList> Members() override { return TraceGet("Members", members_); }
  void SetMembers(const Ptr<host::CollectionMemberList>& list) override {
    Put("Members", members_, list);
  }
  void SetLabel(const std::string& text) override { Put("Label", label_, text); }
  void SetHelp(const std::string& text) override { Put("Help", help_, text); }
  void Init(const Ptr<host::ItemRef>& ref) override { InitItem(ref); }
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const Ptr<host::CollectionMemberList>& members() const { return members_; }
  const std::optional<std::string>& label() const { return label_; }
  const std::optional<std::string>& help() const { return help_; }

 private:
  Ptr<host::CollectionMemberList> members_;
  std::optional<std::string> label_;
  std::optional<std::string> help_;
};

}  // namespace kernel
