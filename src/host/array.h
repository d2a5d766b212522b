// Reference arrays and collections: indexed elements and named members.
#pragma once

#include <string>

#include "host/kernel.h"

namespace host {

// One indexed element of a reference array, with its index, texts and referenced item. Each
// interface here derives virtually from Object, so a class implementing several of them shares a
// single Object base.
class ArrayElement : public virtual Object {
 public:
  virtual Integer Index() = 0;
  virtual void SetIndex(Long index) = 0;
  virtual void SetDescription(const std::string& text) = 0;
  virtual void SetHelp(const std::string& text) = 0;
  virtual void SetRef(const Ptr<ItemRef>& ref) = 0;
};

// Ordered elements. Add(element, 0, 0) appends; Count and Item walk the list
// in order (Item is 0-based).
class ArrayElementList : public virtual Object {
 public:
  virtual void Add(const Ptr<ArrayElement>& element, Long before, Long after) = 0;
  virtual Long Count() = 0;
  virtual Ptr<ArrayElement> Item(Long index) = 0;
};

// Keeps its elements as an ArrayElementList, which Elements reads back and SetElements replaces
// whole; Init takes the array's own reference, and AsItem gives the array as a DDItem.
class ReferenceArray : public virtual Object {
 public:
  virtual void SetHelp(const std::string& text) = 0;
  virtual Ptr<ArrayElementList> Elements() = 0;
  virtual void SetElements(const Ptr<ArrayElementList>& list) = 0;
  virtual void Init(const Ptr<ItemRef>& ref) = 0;
  virtual Ptr<DDItem> AsItem() = 0;
};

class CollectionMember : public virtual Object {
 public:
  virtual void SetName(const std::string& name) = 0;
  virtual void SetDescription(const std::string& text) = 0;
  virtual void SetHelp(const std::string& text) = 0;
  virtual void SetRef(const Ptr<ItemRef>& ref) = 0;
};

// Unlike ArrayElementList, it has no position arguments and no Count or Item, so members can be
// added but not read back through it.
class CollectionMemberList : public virtual Object {
 public:
  // Appends one member.
  virtual void Add(const Ptr<CollectionMember>& member) = 0;
};

// The named-member counterpart of ReferenceArray: its member list can be read or replaced the same
// way, and it adds a label, which arrays lack.
class ItemCollection : public virtual Object {
 public:
  virtual Ptr<CollectionMemberList> Members() = 0;
  virtual void SetMembers(const Ptr<CollectionMemberList>& list) = 0;
  virtual void SetLabel(const std::string& text) = 0;
  virtual void SetHelp(const std::string& text) = 0;
  virtual void Init(const Ptr<ItemRef>& ref) = 0;
  virtual Ptr<DDItem> AsItem() = 0;
};

}  // namespace host
