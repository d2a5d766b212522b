// The factory through which the component creates kernel objects: item
// objects at registration, references, lists, entries, transactions and data
// items. Every call returns a new object the caller owns a reference to.
#pragma once

#include "host/fwd.h"
#include "host/object.h"

namespace host {

class ObjectFactory {
 public:
  virtual ~ObjectFactory() = default;

  // Item objects.
  virtual Ptr<Variable> NewVariable() = 0;
  virtual Ptr<Command> NewCommand() = 0;
  virtual Ptr<Menu> NewMenu() = 0;
  virtual Ptr<Method> NewMethod() = 0;
  virtual Ptr<RefreshRelation> NewRefreshRelation() = 0;
  virtual Ptr<UnitRelation> NewUnitRelation() = 0;
  virtual Ptr<ReferenceArray> NewReferenceArray() = 0;
  virtual Ptr<ItemCollection> NewItemCollection() = 0;

  // References and lists.
  virtual Ptr<ItemRef> NewItemRef() = 0;
  virtual Ptr<ItemRefList> NewItemRefList() = 0;
  virtual Ptr<RegistrationList> NewRegistrationList() = 0;

  // Variable attributes.
  virtual Ptr<VariableType> NewVariableType() = 0;
  virtual Ptr<EnumValue> NewEnumValue() = 0;
  virtual Ptr<BitEnumValue> NewBitEnumValue() = 0;
  virtual Ptr<StatusClassSet> NewStatusClassSet() = 0;
  virtual Ptr<OutputClassList> NewOutputClassList() = 0;
  virtual Ptr<OutputClass> NewOutputClass() = 0;
  virtual Ptr<IndexValueList> NewIndexValueList() = 0;

  // Command attributes.
  virtual Ptr<Transaction> NewTransaction() = 0;
  virtual Ptr<DataItemList> NewDataItemList() = 0;
  virtual Ptr<DataItem> NewDataItem() = 0;
  virtual Ptr<ResponseCodeList> NewResponseCodeList() = 0;
  virtual Ptr<ResponseCode> NewResponseCode() = 0;

  // Array and collection attributes.
  virtual Ptr<ArrayElementList> NewArrayElementList() = 0;
  virtual Ptr<ArrayElement> NewArrayElement() = 0;
  virtual Ptr<CollectionMemberList> NewCollectionMemberList() = 0;
  virtual Ptr<CollectionMember> NewCollectionMember() = 0;

  // Menu attributes.
  virtual Ptr<MenuItemList> NewMenuItemList() = 0;
  virtual Ptr<MenuItem> NewMenuItem() = 0;

  // Method locals.
  virtual Ptr<CharArray> NewCharArray() = 0;
};

}  // namespace host
