// Reference-kernel objects of menus and methods: menus with their items,
// methods with their class sets, and a method body's character arrays.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "host/component.h"
#include "kernel/objects_class_sets.h"
#include "kernel/objects_items.h"

namespace kernel {

// A menu entry: a reference, whether one was ever set, and two qualifier flags set by index
// through PutFlag.
class KMenuItem final : public host::MenuItem, public KObject {
 public:
  explicit KMenuItem(const Ptr<Shared>& s) : KObject(s, "MenuItem") {}
  void SetRef(const Ptr<host::ItemRef>& ref) override {
    Put("Ref", ref_, ref);
    // Set even when ref is null, so ref_set tells a reference set to Nothing apart from one never
    // set.
    ref_set_ = true;
  }
  void SetQualifier(Long index, bool flag) override {
    PutFlag("Qualifier", qualifiers_, index, flag);
  }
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
  // after is traced, but only before reaches Place, so it alone decides the position.
  void Add(const Ptr<host::MenuItem>& item, Long before, Long after) override {
    TraceCall("Add", item, before, after);
    Place(items_, item, before);
  }
  const std::vector<Ptr<host::MenuItem>>& items() const { return items_; }

 private:
  std::vector<Ptr<host::MenuItem>> items_;
};

// A menu whose label stays nullopt until SetLabel, which keeps an empty label distinct from none;
// Init only traces and stores the reference.
class KMenu final : public host::Menu, public KItem {
 public:
  static constexpr host::ItemKind kItemKind = host::ItemKind::Menu;
  explicit KMenu(const Ptr<Shared>& s) : KItem(s, "Menu", kItemKind) {}
  Ptr<host::MenuItemList> Items() override { return TraceGet("Items", items_); }
  void SetItems(const Ptr<host::MenuItemList>& list) override { Put("Items", items_, list); }
  void SetLabel(const std::string& text) override { Put("Label", label_, text); }
  void Init(const Ptr<host::ItemRef>& ref) override { InitItem(ref); }
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const Ptr<host::MenuItemList>& items() const { return items_; }
  const std::optional<std::string>& label() const { return label_; }

 private:
  Ptr<host::MenuItemList> items_;
  std::optional<std::string> label_;
};

// A method item whose readers bring a stale description up to date before answering; setters store
// without doing so, since the data model calls them while describing.
class KMethod final : public host::Method, public KItem {
 public:
  static constexpr host::ItemKind kItemKind = host::ItemKind::Method;
  // A new method holds a fresh class set and is valid.
  explicit KMethod(const Ptr<Shared>& s)
      : KItem(s, "Method", kItemKind), classes_(std::make_shared<KMethodClassSet>(s)) {}
  Ptr<host::MethodClassSet> Classes() override {
    // Recomputes a stale description first, so the traced class set belongs to the current values.
    Current();
    return TraceGet("Classes", classes_);
  }
  void SetLabel(const std::string& text) override { Put("Label", label_, text); }
  void SetHelp(const std::string& text) override { Put("Help", help_, text); }
  bool Validity() override {
    Current();
    return TraceGet("Validity", validity_);
  }
  void SetValidity(bool valid) override {
    Put("Validity", validity_, valid);
    // Marks that validity was given explicitly, since the default true cannot tell an explicit
    // true from none.
    validity_set_ = true;
  }
  void Init(const Ptr<host::ItemRef>& ref) override { InitItem(ref); }
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  // As described for the current values (a stale description is computed
  // again first).
  const Ptr<host::MethodClassSet>& classes() const { return Current(), classes_; }
  // The comma operator runs Current first, then returns the member by reference.
  const std::optional<std::string>& label() const { return Current(), label_; }
  const std::optional<std::string>& help() const { return Current(), help_; }
  bool validity() const { return Current(), validity_; }
  bool validity_set() const { return Current(), validity_set_; }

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
  // Throws for an index outside 0..size-1, so with size 0 every index throws.
  host::Byte Item(Long index) override;
  // Untraced kernel-side readers, unlike Text, which records the read.
  Long size() const { return size_; }
  const std::string& text() const { return text_; }
  // Kernel side: writes bytes (status bytes of a reply) from the start.
  void Fill(const std::vector<host::Byte>& bytes);

 private:
  // Starts at 0, so SetText before any SetSize stores an empty text.
  Long size_ = 0;
  std::string text_;
};

}  // namespace kernel
