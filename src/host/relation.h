// Refresh and unit relations between variables.
#pragma once

#include "host/kernel.h"

namespace host {

// Left items are read again when a right item changes.
class RefreshRelation : public virtual Object {
 public:
  virtual Ptr<ItemRefList> LeftItems() = 0;
  virtual void SetLeftItems(const Ptr<ItemRefList>& list) = 0;
  virtual Ptr<ItemRefList> RightItems() = 0;
  virtual void SetRightItems(const Ptr<ItemRefList>& list) = 0;
  virtual void Init(const Ptr<ItemRef>& ref, Long a, Long b) = 0;
  virtual Ptr<DDItem> AsItem() = 0;
};

// The unit variable's value is the unit of the dependent items.
class UnitRelation : public virtual Object {
 public:
  virtual void SetUnitVariable(const Ptr<ItemRef>& ref) = 0;
  virtual Ptr<ItemRefList> DependentItems() = 0;
  virtual void SetDependentItems(const Ptr<ItemRefList>& list) = 0;
  virtual void Init(const Ptr<ItemRef>& ref, Long a, Long b) = 0;
  virtual Ptr<DDItem> AsItem() = 0;
};

}  // namespace host
