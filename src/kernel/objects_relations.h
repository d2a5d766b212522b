// Reference-kernel objects of refresh and unit relations.
#pragma once

#include "host/component.h"
#include "kernel/objects_items.h"

namespace kernel {

// A refresh relation's two item lists, kept as host-side objects. The host reads them through
// LeftItems and RightItems, which go through TraceGet under the property name; left_items and
// right_items hand the kernel the same pointers without that call.
class KRefreshRelation final : public host::RefreshRelation, public KItem {
 public:
  static constexpr host::ItemKind kItemKind = host::ItemKind::RefreshRelation;
  explicit KRefreshRelation(const Ptr<Shared>& s) : KItem(s, "RefreshRelation", kItemKind) {}
  Ptr<host::ItemRefList> LeftItems() override { return TraceGet("LeftItems", left_); }
  void SetLeftItems(const Ptr<host::ItemRefList>& list) override { Put("LeftItems", left_, list); }
  Ptr<host::ItemRefList> RightItems() override { return TraceGet("RightItems", right_); }
  void SetRightItems(const Ptr<host::ItemRefList>& list) override {
    Put("RightItems", right_, list);
  }
  void Init(const Ptr<host::ItemRef>& ref, Long a, Long b) override { InitItem(ref, a, b); }
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const Ptr<host::ItemRefList>& left_items() const { return left_; }
  const Ptr<host::ItemRefList>& right_items() const { return right_; }

 private:
  // Both lists are null until the matching setter runs; nothing here creates a default list.
  Ptr<host::ItemRefList> left_;
  Ptr<host::ItemRefList> right_;
};

// A unit relation: one unit variable and the items that depend on it. The host can set the unit
// variable but has no getter for it; the kernel reads it through unit_variable().
class KUnitRelation final : public host::UnitRelation, public KItem {
 public:
  static constexpr host::ItemKind kItemKind = host::ItemKind::UnitRelation;
  explicit KUnitRelation(const Ptr<Shared>& s) : KItem(s, "UnitRelation", kItemKind) {}
  void SetUnitVariable(const Ptr<host::ItemRef>& ref) override {
    Put("UnitVariable", unit_variable_, ref);
  }
  Ptr<host::ItemRefList> DependentItems() override {
    return TraceGet("DependentItems", dependent_);
  }
  void SetDependentItems(const Ptr<host::ItemRefList>& list) override {
    Put("DependentItems", dependent_, list);
  }
  // Init forwards the reference and both numbers to InitItem unchanged, as KRefreshRelation does.
  void Init(const Ptr<host::ItemRef>& ref, Long a, Long b) override { InitItem(ref, a, b); }
  Ptr<host::DDItem> AsItem() override { return ItemView(); }
  const Ptr<host::ItemRef>& unit_variable() const { return unit_variable_; }
  const Ptr<host::ItemRefList>& dependent_items() const { return dependent_; }

 private:
  Ptr<host::ItemRef> unit_variable_;
  Ptr<host::ItemRefList> dependent_;
};

}  // namespace kernel
